// The log ring. Every transition of a shared word is a compare-and-exchange on
// a 32-bit word (the processor has no wider atomics); 64-bit sequence numbers
// are rebuilt from 32-bit values near the oldest record.
//
// Descriptor states: a writer owns a reserved record; a committed one is complete
// but its writer may still extend it; a finalized one is final and readable; a
// reusable one may have lost its text already. A state word naming another id
// than the one asked for means the descriptor has been recycled.
//
// Text lives in blocks addressed by logical positions that only grow: the byte
// index is the position modulo the area size. A block is the 32-bit id of its
// descriptor followed by the text and never wraps: a block that would cross the
// end starts at index 0 of the next wrap, and the id is written at both places.
#include <arch/barrier.h>
#include <arch/irqflags.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/printk_ringbuffer.h>
#include <vorna/string.h>

namespace {

enum desc_state : int {
	desc_miss = -1,		// the id does not match: recycled or not yet used
	desc_reserved = 0,
	desc_committed = 1,
	desc_finalized = 2,
	desc_reusable = 3,
};

constexpr u32 DESC_FLAGS_SHIFT = 30;
constexpr u32 DESC_ID_MASK = (1u << DESC_FLAGS_SHIFT) - 1;

// Positions with bit 0 set name no block.
constexpr u32 FAILED_LPOS = 0x1;	// text lost or not stored
constexpr u32 EMPTY_LINE_LPOS = 0x3;	// empty text

struct data_block {
	u32 id;
	char data[];
};

constexpr u32 DESC_ID(u32 sv) { return sv & DESC_ID_MASK; }
constexpr u32 DESC_SV(u32 id, desc_state state)
{
	return (static_cast<u32>(state) << DESC_FLAGS_SHIFT) | DESC_ID(id);
}
constexpr u32 DESCS_COUNT(const printk_ringbuffer *rb) { return 1u << rb->count_bits; }
constexpr u32 DESC_INDEX(const printk_ringbuffer *rb, u64 n)
{
	return static_cast<u32>(n) & (DESCS_COUNT(rb) - 1);
}
// The id the first reservation starts from, so that it lands at index 0.
constexpr u32 DESC0_ID(u32 count_bits) { return DESC_ID(-(1u << count_bits) - 1); }

constexpr u32 DATA_SIZE(const printk_ringbuffer *rb) { return 1u << rb->size_bits; }
constexpr u32 DATA_INDEX(const printk_ringbuffer *rb, u32 lpos) { return lpos & (DATA_SIZE(rb) - 1); }
constexpr u32 DATA_WRAPS(const printk_ringbuffer *rb, u32 lpos) { return lpos >> rb->size_bits; }
constexpr u32 DATA_THIS_WRAP_START_LPOS(const printk_ringbuffer *rb, u32 lpos)
{
	return lpos & ~(DATA_SIZE(rb) - 1);
}

constexpr bool LPOS_DATALESS(u32 lpos) { return lpos & 1u; }

inline u32 atomic_read(const u32 *v) { return __atomic_load_n(v, __ATOMIC_ACQUIRE); }
// Full barrier on both sides; on failure *old holds the current value.
inline bool atomic_try_cmpxchg(u32 *v, u32 *old, u32 val)
{
	return __atomic_compare_exchange_n(v, old, val, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

inline desc_state get_desc_state(u32 id, u32 state_val)
{
	if (id != DESC_ID(state_val))
		return desc_miss;
	return static_cast<desc_state>(state_val >> DESC_FLAGS_SHIFT);
}

inline log_descriptor *to_desc(printk_ringbuffer *rb, u64 n)
{
	return &rb->descriptors[DESC_INDEX(rb, n)];
}

inline log_record *to_info(printk_ringbuffer *rb, u64 n)
{
	return &rb->records[DESC_INDEX(rb, n)];
}

inline data_block *to_block(printk_ringbuffer *rb, u32 begin_lpos)
{
	return reinterpret_cast<data_block *>(&rb->data[DATA_INDEX(rb, begin_lpos)]);
}

// Size of the block that holds `size` bytes of text.
inline u32 to_blk_size(u32 size)
{
	return ALIGN(size + static_cast<u32>(sizeof(data_block)), 4u);
}

// Texts whose block would take more than half of the area are refused, so that
// a new record never has to displace the record it is appended behind.
bool data_check_size(const printk_ringbuffer *rb, u32 size)
{
	if (!size)
		return true;
	if (size > DATA_SIZE(rb) / 2)
		return false;
	return to_blk_size(size) <= DATA_SIZE(rb) / 2;
}

// Does the block [begin, next) lie in one wrap?
inline bool blk_in_one_wrap(const printk_ringbuffer *rb, u32 begin, u32 next)
{
	return DATA_WRAPS(rb, begin) == DATA_WRAPS(rb, next - 1);
}

// Where a block of `size` bytes starting at `begin` would end, moving it to the
// start of the next wrap when it would cross the end of the area.
u32 get_next_lpos(const printk_ringbuffer *rb, u32 begin, u32 size)
{
	u32 next = begin + size;

	if (blk_in_one_wrap(rb, begin, next))
		return next;
	return DATA_THIS_WRAP_START_LPOS(rb, next - 1) + size;
}

// Is `lpos` behind `target` (within one area size)?
inline bool lpos_behind(const printk_ringbuffer *rb, u32 lpos, u32 target)
{
	return target - lpos - 1 < DATA_SIZE(rb);
}

// Reads a descriptor's state and, when the state allows, its text positions, seq
// and caller id, then re-reads the state so that the copy is known to be
// consistent with the state returned.
desc_state desc_read(printk_ringbuffer *rb, u32 id, log_descriptor *desc_out, u64 *seq_out,
		     u32 *caller_id_out)
{
	log_descriptor *desc = to_desc(rb, id);
	log_record *info = to_info(rb, id);
	u32 state_val = atomic_read(&desc->state_var);
	desc_state d_state = get_desc_state(id, state_val);

	// A reserved record's fields are being written.
	if (d_state == desc_miss || d_state == desc_reserved)
		goto out;

	smp_rmb();
	if (desc_out) {
		desc_out->text_begin = READ_ONCE(desc->text_begin);
		desc_out->text_next = READ_ONCE(desc->text_next);
	}
	if (seq_out)
		*seq_out = READ_ONCE(info->seq);
	if (caller_id_out)
		*caller_id_out = READ_ONCE(info->caller_id);
	smp_rmb();

	state_val = atomic_read(&desc->state_var);
	d_state = get_desc_state(id, state_val);
out:
	if (desc_out)
		desc_out->state_var = state_val;
	return d_state;
}

void desc_update_last_finalized(printk_ringbuffer *rb);

// A finalized record's text may now be overwritten.
void desc_make_reusable(printk_ringbuffer *rb, u32 id)
{
	u32 val_finalized = DESC_SV(id, desc_finalized);

	atomic_try_cmpxchg(&to_desc(rb, id)->state_var, &val_finalized,
			   DESC_SV(id, desc_reusable));
}

// A committed record stops being extendable.
void desc_make_final(printk_ringbuffer *rb, u32 id)
{
	u32 prev_state_val = DESC_SV(id, desc_committed);

	if (atomic_try_cmpxchg(&to_desc(rb, id)->state_var, &prev_state_val,
			       DESC_SV(id, desc_finalized)))
		desc_update_last_finalized(rb);
}

// Walks the blocks in [lpos_begin, lpos_end) and makes their records reusable.
// False when a block belongs to a record still being written, or when the area
// was recycled under the walk; *lpos_out is where the walk ended.
bool data_make_reusable(printk_ringbuffer *rb, u32 lpos_begin, u32 lpos_end, u32 *lpos_out)
{
	log_descriptor desc;

	while (lpos_behind(rb, lpos_begin, lpos_end)) {
		data_block *blk = to_block(rb, lpos_begin);
		u32 id = READ_ONCE(blk->id);

		switch (desc_read(rb, id, &desc, nullptr, nullptr)) {
		case desc_miss:
		case desc_reserved:
		case desc_committed:
			return false;
		case desc_finalized:
			if (desc.text_begin != lpos_begin)
				return false;
			desc_make_reusable(rb, id);
			break;
		case desc_reusable:
			if (desc.text_begin != lpos_begin)
				return false;
			break;
		}
		lpos_begin = desc.text_next;
	}
	*lpos_out = lpos_begin;
	return true;
}

// Moves the data tail up to `lpos`, freeing the blocks on the way.
bool data_push_tail(printk_ringbuffer *rb, u32 lpos)
{
	u32 tail_lpos, next_lpos;

	if (LPOS_DATALESS(lpos))
		return true;

	tail_lpos = atomic_read(&rb->tail_lpos);
	while (lpos_behind(rb, tail_lpos, lpos)) {
		if (!data_make_reusable(rb, tail_lpos, lpos, &next_lpos)) {
			// Another writer may have moved the tail meanwhile: go on from there.
			smp_rmb();
			u32 tail_lpos_new = atomic_read(&rb->tail_lpos);
			if (tail_lpos_new == tail_lpos)
				return false;
			tail_lpos = tail_lpos_new;
			continue;
		}
		if (atomic_try_cmpxchg(&rb->tail_lpos, &tail_lpos, next_lpos))
			break;
	}
	return true;
}

// Moves the descriptor tail past `tail_id`, which must be finalized or reusable.
bool desc_push_tail(printk_ringbuffer *rb, u32 tail_id)
{
	log_descriptor desc;

	switch (desc_read(rb, tail_id, &desc, nullptr, nullptr)) {
	case desc_miss:
		// Recycled: only possible when the tail has already moved on.
		return atomic_read(&rb->tail_id) != tail_id;
	case desc_reserved:
	case desc_committed:
		return false;
	case desc_finalized:
		desc_make_reusable(rb, tail_id);
		break;
	case desc_reusable:
		break;
	}

	if (!data_push_tail(rb, desc.text_next))
		return false;

	// The tail must always be a finalized or reusable record, so that the oldest
	// sequence number can be read from it.
	desc_state d_state = desc_read(rb, DESC_ID(tail_id + 1), &desc, nullptr, nullptr);
	if (d_state == desc_finalized || d_state == desc_reusable) {
		atomic_try_cmpxchg(&rb->tail_id, &tail_id, DESC_ID(tail_id + 1));
		return true;
	}
	smp_rmb();
	return atomic_read(&rb->tail_id) != tail_id;
}

bool desc_reserve(printk_ringbuffer *rb, u32 *id_out)
{
	u32 head_id = atomic_read(&rb->head_id);
	u32 id, id_prev_wrap;

	do {
		id = DESC_ID(head_id + 1);
		id_prev_wrap = DESC_ID(id - DESCS_COUNT(rb));

		// The descriptor one ring behind is the tail: free it first.
		if (id_prev_wrap == atomic_read(&rb->tail_id)) {
			if (!desc_push_tail(rb, id_prev_wrap))
				return false;
		}
	} while (!atomic_try_cmpxchg(&rb->head_id, &head_id, id));

	log_descriptor *desc = to_desc(rb, id);
	u32 prev_state_val = atomic_read(&desc->state_var);

	// Only an unused descriptor or the reusable one of the previous wrap may be
	// taken over.
	if (WARN_ON_ONCE(prev_state_val &&
			 get_desc_state(id_prev_wrap, prev_state_val) != desc_reusable))
		return false;
	if (WARN_ON_ONCE(!atomic_try_cmpxchg(&desc->state_var, &prev_state_val,
					     DESC_SV(id, desc_reserved))))
		return false;

	*id_out = id;
	return true;
}

// Allocates a block for `size` bytes of text and returns where the text goes.
// On failure the positions mark the text as lost.
char *data_alloc(printk_ringbuffer *rb, u32 size, log_descriptor *d, u32 id)
{
	u32 begin_lpos, next_lpos;

	if (!size) {
		d->text_begin = EMPTY_LINE_LPOS;
		d->text_next = EMPTY_LINE_LPOS;
		return nullptr;
	}

	size = to_blk_size(size);
	begin_lpos = atomic_read(&rb->head_lpos);
	do {
		next_lpos = get_next_lpos(rb, begin_lpos, size);
		if (WARN_ON_ONCE(next_lpos - begin_lpos > DATA_SIZE(rb)) ||
		    !data_push_tail(rb, next_lpos - DATA_SIZE(rb))) {
			d->text_begin = FAILED_LPOS;
			d->text_next = FAILED_LPOS;
			return nullptr;
		}
	} while (!atomic_try_cmpxchg(&rb->head_lpos, &begin_lpos, next_lpos));

	data_block *blk = to_block(rb, begin_lpos);
	WRITE_ONCE(blk->id, id);
	if (!blk_in_one_wrap(rb, begin_lpos, next_lpos)) {
		// Moved to the start of the next wrap; the tail walk still finds the id
		// at the abandoned position.
		blk = to_block(rb, 0);
		WRITE_ONCE(blk->id, id);
	}
	d->text_begin = begin_lpos;
	d->text_next = next_lpos;
	return blk->data;
}

// Grows the block of the newest record in place to hold `size` bytes of text.
// Only possible while that block is the last one in the area.
char *data_realloc(printk_ringbuffer *rb, u32 size, log_descriptor *d, u32 id)
{
	u32 head_lpos = atomic_read(&rb->head_lpos);
	u32 begin = d->text_begin;
	u32 old_next = d->text_next;
	bool was_moved = !blk_in_one_wrap(rb, begin, old_next);

	if (head_lpos != old_next)
		return nullptr;

	u32 blk_size = to_blk_size(size);
	u32 next_lpos = get_next_lpos(rb, begin, blk_size);

	// Not growing: the block stays as it is.
	if (static_cast<s32>(next_lpos - head_lpos) <= 0)
		return to_block(rb, was_moved ? 0 : begin)->data;

	if (WARN_ON_ONCE(next_lpos - begin > DATA_SIZE(rb)))
		return nullptr;
	if (!data_push_tail(rb, next_lpos - DATA_SIZE(rb)))
		return nullptr;
	if (!atomic_try_cmpxchg(&rb->head_lpos, &head_lpos, next_lpos))
		return nullptr;

	data_block *blk = to_block(rb, begin);
	if (!blk_in_one_wrap(rb, begin, next_lpos)) {
		data_block *old_blk = was_moved ? to_block(rb, 0) : blk;

		blk = to_block(rb, 0);
		WRITE_ONCE(blk->id, id);
		if (!was_moved)
			memcpy(blk->data, old_blk->data, old_next - begin - sizeof(data_block));
	}
	d->text_next = next_lpos;
	return blk->data;
}

// Bytes of the area the block takes, counting the id and any waste at the end.
u32 space_used(const printk_ringbuffer *rb, const log_descriptor *d)
{
	if (LPOS_DATALESS(d->text_begin))
		return 0;
	if (blk_in_one_wrap(rb, d->text_begin, d->text_next))
		return d->text_next - d->text_begin;
	return (d->text_next - DATA_THIS_WRAP_START_LPOS(rb, d->text_next - 1)) +
	       DATA_SIZE(rb) - DATA_INDEX(rb, d->text_begin);
}

// The text of a block and its size (without the id); null when there is none.
const char *get_data(printk_ringbuffer *rb, u32 begin, u32 next, u32 *data_size)
{
	data_block *db;

	if (begin == EMPTY_LINE_LPOS && next == EMPTY_LINE_LPOS) {
		*data_size = 0;
		return "";
	}
	if (LPOS_DATALESS(begin) || LPOS_DATALESS(next))
		return nullptr;

	if (next - begin <= DATA_SIZE(rb) && blk_in_one_wrap(rb, begin, next)) {
		db = to_block(rb, begin);
		*data_size = next - begin;
	} else if (DATA_WRAPS(rb, begin + DATA_SIZE(rb)) == DATA_WRAPS(rb, next - 1)) {
		db = to_block(rb, 0);
		*data_size = next - DATA_THIS_WRAP_START_LPOS(rb, next - 1);
	} else {
		WARN_ON_ONCE(1);
		return nullptr;
	}

	if (WARN_ON_ONCE(*data_size < sizeof(data_block)))
		return nullptr;
	*data_size -= sizeof(data_block);
	return db->data;
}

bool desc_reopen_last(printk_ringbuffer *rb, u32 caller_id, u32 *id_out)
{
	u32 id = atomic_read(&rb->head_id);
	u32 cid;

	if (desc_read(rb, id, nullptr, nullptr, &cid) != desc_committed || cid != caller_id)
		return false;

	u32 prev_state_val = DESC_SV(id, desc_committed);
	if (!atomic_try_cmpxchg(&to_desc(rb, id)->state_var, &prev_state_val,
				DESC_SV(id, desc_reserved)))
		return false;
	*id_out = id;
	return true;
}

void prb_commit_state(log_reservation *e, desc_state state)
{
	log_descriptor *d = to_desc(e->rb, e->id);
	u32 prev_state_val = DESC_SV(e->id, desc_reserved);

	// Text and metadata are complete before the state says so.
	if (!atomic_try_cmpxchg(&d->state_var, &prev_state_val, DESC_SV(e->id, state)))
		WARN_ON_ONCE(1);
	local_irq_restore(e->irqflags);
}

// Copies up to `buf_size` bytes of a record's text and counts its lines. False
// when the text is lost (shorter than the record says).
bool copy_data(printk_ringbuffer *rb, const log_descriptor *d, u16 len, char *buf,
	       unsigned int buf_size, unsigned int *line_count)
{
	u32 data_size;

	if ((!buf || !buf_size) && !line_count)
		return true;

	const char *data = get_data(rb, d->text_begin, d->text_next, &data_size);
	if (!data)
		return false;
	if (data_size < len)
		return false;

	if (line_count) {
		unsigned int lines = 1;
		for (u16 i = 0; i < len; i++)
			lines += data[i] == '\n';
		*line_count = lines;
	}
	if (buf && buf_size)
		memcpy(buf, data, min(static_cast<unsigned int>(len), buf_size));
	return true;
}

constexpr int READ_MISSING = -1;	// not (or no longer, or not yet) readable
constexpr int READ_LOST = -2;		// the record exists but its text is lost

// 0 when `seq` is a finalized record of descriptor `id`.
int desc_read_finalized_seq(printk_ringbuffer *rb, u32 id, u64 seq, log_descriptor *desc)
{
	u64 s;
	desc_state d_state = desc_read(rb, id, desc, &s, nullptr);

	if (d_state == desc_miss || d_state == desc_reserved || d_state == desc_committed ||
	    s != seq)
		return READ_MISSING;
	if (d_state == desc_reusable ||
	    (desc->text_begin == FAILED_LPOS && desc->text_next == FAILED_LPOS))
		return READ_LOST;
	return 0;
}

int prb_read(printk_ringbuffer *rb, u64 seq, log_record_view *r, unsigned int *line_count)
{
	log_descriptor *rdesc = to_desc(rb, seq);
	log_record *info = to_info(rb, seq);
	log_descriptor desc;
	u32 id = DESC_ID(atomic_read(&rdesc->state_var));
	int err = desc_read_finalized_seq(rb, id, seq, &desc);

	if (err || (!r && !line_count))
		return err;

	u16 text_len;
	if (r && r->info) {
		memcpy(r->info, info, sizeof(*info));
		text_len = r->info->text_len;
	} else {
		text_len = READ_ONCE(info->text_len);
	}

	if (!copy_data(rb, &desc, text_len, r ? r->text_buf : nullptr, r ? r->text_buf_size : 0,
		       line_count))
		return READ_LOST;

	// The copy counts only if the record did not change under it.
	smp_rmb();
	return desc_read_finalized_seq(rb, id, seq, &desc);
}

bool _prb_read_valid(printk_ringbuffer *rb, u64 *seq, log_record_view *r,
		     unsigned int *line_count)
{
	int err;

	while ((err = prb_read(rb, *seq, r, line_count))) {
		u64 tail_seq = prb_first_seq(rb);

		if (*seq < tail_seq) {
			// Overwritten: the oldest record is the next one there is.
			*seq = tail_seq;
		} else if (err == READ_LOST) {
			(*seq)++;
		} else {
			// Not yet written or not yet finalized. A panicking CPU passes over
			// records that a stopped CPU left unfinished.
			if (panic_on_this_cpu() && *seq + 1 < prb_next_reserve_seq(rb))
				(*seq)++;
			else
				return false;
		}
	}
	return true;
}

void desc_update_last_finalized(printk_ringbuffer *rb)
{
	u32 old_raw = atomic_read(&rb->last_finalized_seq);

	for (;;) {
		u64 old_seq = __ulseq_to_u64seq(rb, old_raw);
		u64 finalized_seq = old_seq;
		u64 try_seq = old_seq + 1;

		while (_prb_read_valid(rb, &try_seq, nullptr, nullptr)) {
			finalized_seq = try_seq;
			try_seq++;
		}
		if (finalized_seq == old_seq)
			return;
		if (atomic_try_cmpxchg(&rb->last_finalized_seq, &old_raw,
				       static_cast<u32>(finalized_seq)))
			return;
		// Another CPU stored a value meanwhile: start again from there.
	}
}

} // namespace

u64 __ulseq_to_u64seq(printk_ringbuffer *rb, u32 ulseq)
{
	u64 rb_first_seq = prb_first_seq(rb);

	return rb_first_seq - static_cast<s32>(static_cast<u32>(rb_first_seq) - ulseq);
}

void prb_init(printk_ringbuffer *rb, char *text_buf, unsigned int textbits,
	      log_descriptor *descs, unsigned int descbits, log_record *infos)
{
	u32 last = (1u << descbits) - 1;

	rb->count_bits = descbits;
	rb->descriptors = descs;
	rb->records = infos;
	rb->head_id = DESC0_ID(descbits);
	rb->tail_id = DESC0_ID(descbits);
	rb->last_finalized_seq = 0;

	rb->size_bits = textbits;
	rb->data = text_buf;
	rb->head_lpos = -(1u << textbits);
	rb->tail_lpos = -(1u << textbits);

	rb->fail = 0;

	// The last descriptor stands in for the record before the first one, so that
	// the first reservation takes index 0 with sequence number 0.
	descs[last].state_var = DESC_SV(DESC0_ID(descbits), desc_reusable);
	descs[last].text_begin = FAILED_LPOS;
	descs[last].text_next = FAILED_LPOS;
	infos[0].seq = -static_cast<u64>(1u << descbits);
	infos[last].seq = 0;
	smp_wmb();
}

bool prb_reserve(log_reservation *e, printk_ringbuffer *rb, log_record_view *r)
{
	u32 id;

	if (!data_check_size(rb, r->text_buf_size))
		goto fail;

	local_irq_save(e->irqflags);
	if (!desc_reserve(rb, &id)) {
		__atomic_fetch_add(&rb->fail, 1u, __ATOMIC_RELAXED);
		local_irq_restore(e->irqflags);
		goto fail;
	}

	{
		log_descriptor *d = to_desc(rb, id);
		log_record *info = to_info(rb, id);
		u64 seq = info->seq;

		memset(info, 0, sizeof(*info));
		if (seq == 0 && DESC_INDEX(rb, id) != 0)
			info->seq = DESC_INDEX(rb, id);
		else
			info->seq = seq + DESCS_COUNT(rb);

		// Once a newer record exists the previous one can no longer be extended.
		if (info->seq > 0)
			desc_make_final(rb, DESC_ID(id - 1));

		e->rb = rb;
		e->id = id;
		r->text_buf = data_alloc(rb, r->text_buf_size, d, id);
		if (r->text_buf_size && !r->text_buf) {
			// Keep the record (text lost) so that sequence numbers have no gaps.
			prb_commit(e);
			goto fail;
		}
		r->info = info;
		e->text_space = space_used(rb, d);
	}
	return true;
fail:
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = 0;
	return false;
}

bool prb_reserve_in_last(log_reservation *e, printk_ringbuffer *rb, log_record_view *r,
			 u32 caller_id, unsigned int max_size)
{
	u32 id, data_size;

	local_irq_save(e->irqflags);
	if (!desc_reopen_last(rb, caller_id, &id)) {
		local_irq_restore(e->irqflags);
		goto fail;
	}
	e->rb = rb;
	e->id = id;

	{
		log_descriptor *d = to_desc(rb, id);
		log_record *info = to_info(rb, id);

		if (LPOS_DATALESS(d->text_begin)) {
			if (info->text_len != 0) {
				pr_warn_once("wrong text_len value (%hu, expecting 0)\n", info->text_len);
				info->text_len = 0;
			}
			if (!data_check_size(rb, r->text_buf_size) || r->text_buf_size > max_size)
				goto fail_reopened;
			r->text_buf = data_alloc(rb, r->text_buf_size, d, id);
		} else {
			if (!get_data(rb, d->text_begin, d->text_next, &data_size))
				goto fail_reopened;
			if (data_size < info->text_len) {
				pr_warn_once("wrong text_len value (%hu, expecting <=%u)\n",
					     info->text_len, data_size);
				info->text_len = static_cast<u16>(data_size);
			}
			r->text_buf_size += info->text_len;
			if (!data_check_size(rb, r->text_buf_size) || r->text_buf_size > max_size)
				goto fail_reopened;
			r->text_buf = data_realloc(rb, r->text_buf_size, d, id);
		}
		if (r->text_buf_size && !r->text_buf)
			goto fail_reopened;

		r->info = info;
		e->text_space = space_used(rb, d);
	}
	return true;

fail_reopened:
	// Committed again; finalized too if a newer record appeared meanwhile.
	prb_commit(e);
fail:
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = 0;
	return false;
}

void prb_commit(log_reservation *e)
{
	prb_commit_state(e, desc_committed);

	// A newer record may have tried to finalize this one while it was still
	// reserved; then it is up to this writer.
	if (atomic_read(&e->rb->head_id) != e->id)
		desc_make_final(e->rb, e->id);
}

void prb_final_commit(log_reservation *e)
{
	prb_commit_state(e, desc_finalized);
	desc_update_last_finalized(e->rb);
}

bool prb_read_valid(printk_ringbuffer *rb, u64 seq, log_record_view *r)
{
	return _prb_read_valid(rb, &seq, r, nullptr);
}

bool prb_read_valid_info(printk_ringbuffer *rb, u64 seq, log_record *info,
			 unsigned int *line_count)
{
	log_record_view r;

	prb_rec_init_rd(&r, info, nullptr, 0);
	return _prb_read_valid(rb, &seq, &r, line_count);
}

u64 prb_first_seq(printk_ringbuffer *rb)
{
	for (;;) {
		u32 id = atomic_read(&rb->tail_id);
		u64 seq;
		desc_state d_state = desc_read(rb, id, nullptr, &seq, nullptr);

		// The tail is always finalized or reusable once it is settled.
		if (d_state == desc_finalized || d_state == desc_reusable)
			return seq;
		smp_rmb();
	}
}

u64 prb_first_valid_seq(printk_ringbuffer *rb)
{
	u64 seq = 0;

	if (!_prb_read_valid(rb, &seq, nullptr, nullptr))
		return 0;
	return seq;
}

u64 prb_next_seq(printk_ringbuffer *rb)
{
	u64 seq = __ulseq_to_u64seq(rb, atomic_read(&rb->last_finalized_seq));

	while (_prb_read_valid(rb, &seq, nullptr, nullptr))
		seq++;
	return seq;
}

u64 prb_next_reserve_seq(printk_ringbuffer *rb)
{
	u64 base_seq;
	u32 base_id;

	for (;;) {
		u64 lfs = __ulseq_to_u64seq(rb, atomic_read(&rb->last_finalized_seq));
		u32 id = DESC_ID(atomic_read(&to_desc(rb, lfs)->state_var));
		u64 s;
		desc_state d_state = desc_read(rb, id, nullptr, &s, nullptr);

		if ((d_state == desc_finalized || d_state == desc_reusable) && s == lfs) {
			base_seq = lfs;
			base_id = id;
			break;
		}
		if (lfs == 0) {
			// Nothing finalized yet: count the reservations since the start.
			return DESC_ID(atomic_read(&rb->head_id) - DESC0_ID(rb->count_bits));
		}
		// That record is gone; the tail is the oldest one there is.
		id = atomic_read(&rb->tail_id);
		d_state = desc_read(rb, id, nullptr, &s, nullptr);
		if (d_state == desc_finalized || d_state == desc_reusable) {
			base_seq = s;
			base_id = id;
			break;
		}
	}
	return base_seq + DESC_ID(atomic_read(&rb->head_id) - base_id) + 1;
}

// The lockless ring that holds the kernel log: a ring of fixed-size record
// descriptors beside a ring of variable-length text blocks, both advancing
// together. Writers never wait for readers; old records are overwritten.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

// Device info attached to a record: which subsystem and device logged it.
struct dev_printk_info {
	char subsystem[16];
	char device[48];
};

// Metadata of one record.
struct log_record {
	u64 seq;		// never repeats; readers notice what they missed
	u64 ts_nsec;		// local clock when stored
	u16 text_len;
	u8 facility;		// syslog facility
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	u8 flags : 5;		// LOG_* bits, in the upper five bits of the byte
	u8 level : 3;
#else
	u8 level : 3;
	u8 flags : 5;
#endif
	u32 caller_id;
	dev_printk_info dev_info;
};
static_assert(sizeof(log_record) == 88);
static_assert(offsetof(log_record, caller_id) == 20);

// Bits 31-30 the state, bits 29-0 the descriptor id.
struct log_descriptor {
	u32 state_var;
	u32 text_begin;		// logical position of the text block
	u32 text_next;		// logical position just past it
};
static_assert(sizeof(log_descriptor) == 12);

struct printk_ringbuffer {
	// Descriptor ring.
	u32 count_bits;
	log_descriptor *descriptors;
	log_record *records;
	u32 head_id;
	u32 tail_id;
	u32 last_finalized_seq;	// low 32 bits; expanded against the oldest record
	// Text data ring.
	u32 size_bits;
	char *data;
	u32 head_lpos;
	u32 tail_lpos;

	u32 fail;		// failed descriptor reservations
};

// A writer's hold on a reserved record, from reservation to commit.
struct log_reservation {
	printk_ringbuffer *rb;
	unsigned long irqflags;
	u32 id;
	u32 text_space;
};

// What a reader or writer sees of a record.
struct log_record_view {
	log_record *info;
	char *text_buf;
	unsigned int text_buf_size;
};

void prb_init(printk_ringbuffer *rb, char *text_buf, unsigned int textbits,
	      log_descriptor *descs, unsigned int descbits, log_record *infos);
bool prb_reserve(log_reservation *e, printk_ringbuffer *rb, log_record_view *r);
bool prb_reserve_in_last(log_reservation *e, printk_ringbuffer *rb, log_record_view *r,
			 u32 caller_id, unsigned int max_size);
void prb_commit(log_reservation *e);
void prb_final_commit(log_reservation *e);
bool prb_read_valid(printk_ringbuffer *rb, u64 seq, log_record_view *r);
bool prb_read_valid_info(printk_ringbuffer *rb, u64 seq, log_record *info,
			 unsigned int *line_count);
u64 prb_first_seq(printk_ringbuffer *rb);
u64 prb_first_valid_seq(printk_ringbuffer *rb);
u64 prb_next_seq(printk_ringbuffer *rb);
u64 prb_next_reserve_seq(printk_ringbuffer *rb);
u64 __ulseq_to_u64seq(printk_ringbuffer *rb, u32 ulseq);

static inline unsigned int prb_record_text_space(const log_reservation *e)
{
	return e->text_space;
}

static inline void prb_rec_init_wr(log_record_view *r, unsigned int text_buf_size)
{
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = text_buf_size;
}

static inline void prb_rec_init_rd(log_record_view *r, log_record *info, char *text_buf,
				   unsigned int text_buf_size)
{
	r->info = info;
	r->text_buf = text_buf;
	r->text_buf_size = text_buf_size;
}

// Sizes of the built-in ring: 128 KiB of text, one descriptor per 32 bytes.
constexpr unsigned int PRB_AVGBITS = 5;
constexpr unsigned int LOG_BUF_SHIFT = 17;

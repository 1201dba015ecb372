// Kernel symbols: the image's own table (built by scripts/kallsyms.py at link
// time) turns an address into a name with offset and size.
#include <vorna/kallsyms.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

// The table, in address order (see scripts/kallsyms.py for the layout).
extern "C" const u32 ksym_count;
extern "C" const unsigned long ksym_base;
extern "C" const u32 ksym_offsets[];
extern "C" const u8 ksym_names[];
extern "C" const u32 ksym_markers[];

// The text that counts as kernel symbols: the kernel text and the boot-time text.
extern "C" char _text_start[], _etext[], _sinittext[], _einittext[];

namespace {

bool is_kernel_text(unsigned long addr)
{
	return (addr >= reinterpret_cast<unsigned long>(_text_start) &&
		addr < reinterpret_cast<unsigned long>(_etext)) ||
	       (addr >= reinterpret_cast<unsigned long>(_sinittext) &&
		addr < reinterpret_cast<unsigned long>(_einittext));
}

unsigned long sym_address(unsigned int idx) { return ksym_base + ksym_offsets[idx]; }

// The byte offset in ksym_names of entry idx.
u32 entry_offset(unsigned int idx)
{
	u32 off = ksym_markers[idx >> 8];

	for (unsigned int i = 0; i < (idx & 255); i++) {
		u32 len = ksym_names[off];
		if (len & 0x80) {
			len = (len & 0x7f) | (ksym_names[off + 1] << 7);
			off++;
		}
		off += len + 1;
	}
	return off;
}

// Copies the name of entry idx (without its type letter) into buf of size maxlen.
void expand_symbol(unsigned int idx, char *buf, size_t maxlen)
{
	u32 off = entry_offset(idx);
	u32 len = ksym_names[off++];

	if (len & 0x80)
		len = (len & 0x7f) | (ksym_names[off++] << 7);
	// Skip the type letter.
	off++;
	len--;
	if (len >= maxlen)
		len = maxlen - 1;
	memcpy(buf, &ksym_names[off], len);
	buf[len] = '\0';
}

// The entry holding a kernel text address, with its size and the offset in it.
unsigned int get_symbol_pos(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	unsigned int low = 0, high = ksym_count;

	// The last symbol at or below addr...
	while (high - low > 1) {
		unsigned int mid = low + (high - low) / 2;
		if (sym_address(mid) <= addr)
			low = mid;
		else
			high = mid;
	}
	// ... and the first of its aliases.
	while (low && sym_address(low - 1) == sym_address(low))
		low--;

	unsigned long start = sym_address(low);
	unsigned long end = 0;
	for (unsigned int i = low + 1; i < ksym_count; i++) {
		if (sym_address(i) > start) {
			end = sym_address(i);
			break;
		}
	}
	if (!end) {
		bool init = addr >= reinterpret_cast<unsigned long>(_sinittext) &&
			    addr < reinterpret_cast<unsigned long>(_einittext);
		end = reinterpret_cast<unsigned long>(init ? _einittext : _etext);
	}
	if (symbolsize)
		*symbolsize = end - start;
	if (offset)
		*offset = addr - start;
	return low;
}

bool lookup(unsigned long addr, unsigned long *size, unsigned long *offset, char *namebuf)
{
	if (!ksym_count || !is_kernel_text(addr) || addr < sym_address(0))
		return false;
	unsigned int pos = get_symbol_pos(addr, size, offset);
	if (namebuf)
		expand_symbol(pos, namebuf, KSYM_NAME_LEN);
	return true;
}

// The name, "+offset/size" unless without offset; adjust -1 attributes a
// return address to the call before it.
int __sprint_symbol(char *buffer, unsigned long address, int symbol_offset, bool add_offset)
{
	unsigned long size, offset;

	address += symbol_offset;
	if (!lookup(address, &size, &offset, buffer))
		return sprintf(buffer, "0x%lx", address - symbol_offset);
	int len = strlen(buffer);
	offset -= symbol_offset;
	if (add_offset)
		len += sprintf(buffer + len, "+%#lx/%#lx", offset, size);
	return len;
}

}

bool kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	return lookup(addr, symbolsize, offset, nullptr);
}

int sprint_symbol(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, true);
}

int sprint_symbol_build_id(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, true);
}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, false);
}

int sprint_backtrace(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, -1, true);
}

int sprint_backtrace_build_id(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, -1, true);
}

unsigned long kallsyms_lookup_name(const char *name)
{
	char buf[KSYM_NAME_LEN];

	for (unsigned int i = 0; i < ksym_count; i++) {
		expand_symbol(i, buf, sizeof(buf));
		if (!strcmp(buf, name))
			return sym_address(i);
	}
	return 0;
}

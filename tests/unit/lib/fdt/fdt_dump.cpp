// A reader's-eye dump of a blob through either implementation.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "fdt_api.h"

static void add(std::string &out, const char *fmt, long a, long b = 0)
{
	char buf[96];
	snprintf(buf, sizeof(buf), fmt, a, b);
	out += buf;
}

std::string fdt_dump(const fdt_api &api, const void *fdt)
{
	std::string out;

	add(out, "header %ld\n", api.check_header(fdt));
	int n = api.num_mem_rsv(fdt);
	add(out, "rsv %ld\n", n);
	for (int i = 0; i < n; i++) {
		uint64_t a, s;
		int err = api.get_mem_rsv(fdt, i, &a, &s);
		add(out, " %ld: %lx", err, err ? 0 : long(a));
		add(out, " %lx\n", err ? 0 : long(s));
	}

	int depth = 0, offset;
	for (offset = 0; offset >= 0 && depth >= 0; offset = api.next_node(fdt, offset, &depth)) {
		int len;
		const char *name = api.get_name(fdt, offset, &len);
		add(out, "node @%ld depth %ld ", offset, depth);
		out += name ? std::string(name, size_t(len)) : "<err " + std::to_string(len) + ">";
		add(out, " parent %ld phandle %ld\n", api.parent_offset(fdt, offset), long(api.get_phandle(fdt, offset)));

		int p;
		for (p = api.first_property_offset(fdt, offset); p >= 0; p = api.next_property_offset(fdt, p)) {
			const char *pname = nullptr;
			int plen;
			const void *val = api.getprop_by_offset(fdt, p, &pname, &plen);
			add(out, "  prop @%ld len %ld ", p, plen);
			if (val) {
				out += pname;
				out += " =";
				for (int i = 0; i < plen; i++)
					add(out, " %02lx", static_cast<const unsigned char *>(val)[i]);
				// The same property found by name.
				int glen;
				const void *g = api.getprop(fdt, offset, pname, &glen);
				add(out, " byname %ld %ld", g == val, glen);
			}
			out += "\n";
		}
		add(out, "  props end %ld\n", p);

		int c;
		out += "  children";
		for (c = api.first_subnode(fdt, offset); c >= 0; c = api.next_subnode(fdt, c))
			add(out, " %ld", c);
		add(out, " end %ld\n", c);
	}
	add(out, "walk end %ld depth %ld\n", offset, depth);

	static const char *const paths[] = {
		"/", "/memory", "/memory@0", "/memory@1", "/soc/serial@3f8", "/soc/serial", "//soc//deep/a/b",
		"serial0", "bus/deep/a", "nosuch", "/chosen", "/soc/deep/a/b/c/", "/nosuch/x",
		"/interrupt-controller", "/interrupt-controller@20", "/isa/rtc", "/flash/partitions/yamon",
	};
	for (const char *path : paths) {
		out += path;
		add(out, " -> %ld\n", api.path_offset(fdt, path));
	}
	static const char *const compats[] = {"ns16550a", "vnd,uart", "vnd,family", "mti,gic", "intel,i8259", "absent"};
	for (const char *compat : compats) {
		out += compat;
		for (int o = api.node_offset_by_compatible(fdt, -1, compat); ; o = api.node_offset_by_compatible(fdt, o, compat)) {
			add(out, " %ld", o);
			if (o < 0)
				break;
		}
		out += "\n";
	}
	add(out, "subnode soc/serial %ld\n", api.subnode_offset(fdt, api.path_offset(fdt, "/soc"), "serial"));
	add(out, "subnode bad offset %ld %ld\n", api.subnode_offset(fdt, 3, "x"), api.subnode_offset(fdt, 1 << 20, "x"));
	return out;
}

std::vector<char> fdt_load(const char *name)
{
	std::string path = std::string(FDT_BLOB_DIR) + "/" + name;
	std::ifstream in(path, std::ios::binary);
	return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

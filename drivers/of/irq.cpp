// Device-tree interrupts: a device's n-th interrupt resolved through parents
// and interrupt maps to a controller and its specifier cells, mapped to an
// interrupt number, and the start-up of the tree's interrupt controllers.
#define pr_fmt(fmt) "OF: " fmt

#include <vorna/errno.h>
#include <vorna/ioport.h>
#include <vorna/irqdomain.h>
#include <vorna/libfdt.h>
#include <vorna/list.h>
#include <vorna/of_irq.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/slab.h>
#include <vorna/string.h>

// Tree helpers over the live tree's raw (big-endian) property values.

static int read_u32_index(const device_node *np, const char *name, int index, u32 *out)
{
	int len;
	const void *val = of_get_property(np, name, &len);
	if (!val)
		return -EINVAL;
	if (len < int(sizeof(u32)) * (index + 1))
		return len ? -EOVERFLOW : -ENODATA;
	*out = fdt32_ld(static_cast<const u32 *>(val) + index);
	return 0;
}

static int read_u32(const device_node *np, const char *name, u32 *out)
{
	return read_u32_index(np, name, 0, out);
}

static device_node *node_by_phandle(u32 phandle)
{
	if (!phandle)
		return nullptr;
	for (device_node *np = of_find_all_nodes(nullptr); np; np = of_find_all_nodes(np))
		if (np->phandle == phandle && !of_node_check_flag(np, OF_DETACHED))
			return np;
	return nullptr;
}

static bool node_is_available(const device_node *np)
{
	const char *status;
	if (!np)
		return false;
	if (of_property_read_string(np, "status", &status))
		return true;
	return !strcmp(status, "okay") || !strcmp(status, "ok");
}

static bool node_is_compatible(const device_node *np, const char *compat)
{
	const property *prop = of_find_property(np, "compatible", nullptr);
	for (const char *s = of_prop_next_string(prop, nullptr); s; s = of_prop_next_string(prop, s))
		if (!strcmp(s, compat))
			return true;
	return false;
}

static const of_device_id *match_node(const of_device_id *matches, const device_node *np)
{
	for (; matches->name[0] || matches->type[0] || matches->compatible[0]; matches++) {
		if (matches->compatible[0] && !node_is_compatible(np, matches->compatible))
			continue;
		if (matches->name[0] && !of_node_name_eq(np, matches->name))
			continue;
		if (matches->type[0]) {
			const char *type;
			if (of_property_read_string(np, "device_type", &type) || strcmp(type, matches->type))
				continue;
		}
		return matches;
	}
	return nullptr;
}

// Entry `index` of a list of (phandle, cells named by the target's cells_name).
static int parse_phandle_with_args(const device_node *np, const char *list_name, const char *cells_name,
				   int index, of_phandle_args *out)
{
	int len;
	const u32 *list = static_cast<const u32 *>(of_get_property(np, list_name, &len));
	if (!list)
		return -ENOENT;
	const u32 *end = list + len / sizeof(u32);
	for (int cur = 0; list < end; cur++) {
		u32 phandle = fdt32_ld(list++);
		u32 count = 0;
		device_node *target = nullptr;
		if (phandle) {
			target = node_by_phandle(phandle);
			if (!target) {
				pr_err("%s: could not find phandle %u\n", np->full_name, phandle);
				return -EINVAL;
			}
			if (read_u32(target, cells_name, &count)) {
				pr_err("%s: could not get %s for %s\n", np->full_name, cells_name, target->full_name);
				return -EINVAL;
			}
			if (count > MAX_PHANDLE_ARGS || list + count > end) {
				pr_err("%s: %s = %u found %d\n", np->full_name, cells_name, count, int(end - list));
				return -EINVAL;
			}
		}
		if (cur == index) {
			if (!phandle)
				return -ENOENT;
			out->np = target;
			out->args_count = int(count);
			for (u32 i = 0; i < count; i++)
				out->args[i] = fdt32_ld(list + i);
			return 0;
		}
		list += count;
	}
	return -ENOENT;
}

static int match_string(const device_node *np, const char *propname, const char *string)
{
	int len;
	const property *prop = of_find_property(np, propname, &len);
	if (!prop)
		return -EINVAL;
	if (!prop->value)
		return -ENODATA;
	const char *p = static_cast<const char *>(prop->value), *end = p + len;
	for (int i = 0; p < end; i++) {
		size_t l = strnlen(p, size_t(end - p)) + 1;
		if (p + l > end)
			return -EILSEQ;
		if (!strcmp(string, p))
			return i;
		p += l;
	}
	return -ENODATA;
}

device_node *of_irq_find_parent(device_node *child)
{
	device_node *p = child;
	if (!p)
		return nullptr;
	do {
		u32 parent;
		if (read_u32(p, "interrupt-parent", &parent))
			p = p->parent;
		else
			p = node_by_phandle(parent);
	} while (p && !of_get_property(p, "#interrupt-cells", nullptr));
	return p;
}

// Controllers whose "interrupt-map" describes something else than a nexus.
static const char *const of_irq_imap_abusers[] = {
	"CBEA,platform-spider-pic", "sti,platform-spider-pic", "realtek,rtl-intc",
	"fsl,ls1021a-extirq", "fsl,ls1043a-extirq", "fsl,ls1088a-extirq",
	"renesas,rza1-irqc", "pasemi,rootbus",
};

static bool imap_ignored(const device_node *np)
{
	for (const char *compat : of_irq_imap_abusers)
		if (node_is_compatible(np, compat))
			return true;
	return false;
}

const u32 *of_irq_parse_imap_parent(const u32 *imap, int len, of_phandle_args *out_irq)
{
	u32 intsize, addrsize = 0;

	if (len < 1)
		return nullptr;
	device_node *np = node_by_phandle(fdt32_ld(imap));
	imap++;
	len--;
	if (!np || read_u32(np, "#interrupt-cells", &intsize))
		return nullptr;
	read_u32(np, "#address-cells", &addrsize);
	if (WARN_ON(addrsize + intsize > MAX_PHANDLE_ARGS))
		return nullptr;
	if (len < int(addrsize + intsize))
		return nullptr;
	imap += addrsize;
	out_irq->np = np;
	out_irq->args_count = int(intsize);
	for (u32 i = 0; i < intsize; i++)
		out_irq->args[i] = fdt32_ld(imap + i);
	return imap + intsize;
}

int of_irq_parse_raw(const u32 *addr, of_phandle_args *out_irq)
{
	u32 key[MAX_PHANDLE_ARGS];
	u32 intsize = 1, addrsize;
	device_node *ipar = out_irq->np;

	// The first node up the chain that says how long its specifiers are.
	while (ipar && read_u32(ipar, "#interrupt-cells", &intsize))
		ipar = of_irq_find_parent(ipar);
	if (!ipar)
		return -EINVAL;
	if (out_irq->args_count != int(intsize))
		return -EINVAL;

	addrsize = 2;
	for (const device_node *t = ipar; t; t = t->parent)
		if (!read_u32(t, "#address-cells", &addrsize))
			break;
	if (addrsize + intsize > MAX_PHANDLE_ARGS) {
		WARN(true, "of_irq_parse_raw: %u address and %u interrupt cells\n", addrsize, intsize);
		return -EFAULT;
	}
	for (u32 i = 0; i < addrsize; i++)
		key[i] = addr ? fdt32_ld(addr + i) : 0;
	for (u32 i = 0; i < intsize; i++)
		key[addrsize + i] = out_irq->args[i];
	out_irq->np = ipar;

	while (ipar) {
		int imaplen;
		const u32 *imap = static_cast<const u32 *>(of_get_property(ipar, "interrupt-map", &imaplen));
		if (of_get_property(ipar, "interrupt-controller", nullptr) && (!imap || imap_ignored(ipar)))
			return 0;
		if (addrsize && !addr)
			return -EINVAL;

		if (!imap) {
			device_node *newpar = of_irq_find_parent(ipar);
			if (!newpar)
				return -ENOENT;
			out_irq->np = newpar;
			ipar = newpar;
			continue;
		}

		imaplen /= int(sizeof(u32));
		int masklen;
		const u32 *imask = static_cast<const u32 *>(of_get_property(ipar, "interrupt-map-mask", &masklen));
		if (imask && masklen < int((addrsize + intsize) * sizeof(u32)))
			return -EINVAL;

		bool match = false;
		const u32 *parent_addr = nullptr;
		while (imaplen > int(addrsize + intsize + 1)) {
			match = true;
			for (u32 i = 0; i < addrsize + intsize; i++) {
				u32 mask = imask ? fdt32_ld(imask + i) : ~0u;
				match &= !((key[i] ^ fdt32_ld(imap + i)) & mask);
			}
			imap += addrsize + intsize;
			imaplen -= int(addrsize + intsize);
			parent_addr = imap + 1;
			const u32 *next = of_irq_parse_imap_parent(imap, imaplen, out_irq);
			if (!next)
				return -EINVAL;
			match &= node_is_available(out_irq->np);
			imaplen -= int(next - imap);
			imap = next;
			if (match)
				break;
		}
		if (!match)
			return -EINVAL;

		// The entry's parent side is the new key.
		u32 newaddrsize = 0;
		read_u32(out_irq->np, "#address-cells", &newaddrsize);
		addrsize = newaddrsize;
		intsize = u32(out_irq->args_count);
		for (u32 i = 0; i < addrsize; i++)
			key[i] = fdt32_ld(parent_addr + i);
		for (u32 i = 0; i < intsize; i++)
			key[addrsize + i] = out_irq->args[i];
		addr = parent_addr;

		if (out_irq->np == ipar)
			return 0;
		ipar = out_irq->np;
	}
	return -ENOENT;
}

int of_irq_parse_one(device_node *device, int index, of_phandle_args *out_irq)
{
	u32 addr_buf[3] = {};
	int len;
	const void *reg = of_get_property(device, "reg", &len);
	if (reg)
		memcpy(addr_buf, reg, min(size_t(len), sizeof(addr_buf)));

	if (!parse_phandle_with_args(device, "interrupts-extended", "#interrupt-cells", index, out_irq))
		return of_irq_parse_raw(addr_buf, out_irq);

	device_node *p = of_irq_find_parent(device);
	u32 intsize;
	if (!p || read_u32(p, "#interrupt-cells", &intsize) || intsize > MAX_PHANDLE_ARGS)
		return -EINVAL;
	out_irq->np = p;
	out_irq->args_count = int(intsize);
	for (u32 i = 0; i < intsize; i++) {
		int res = read_u32_index(device, "interrupts", index * int(intsize) + int(i), &out_irq->args[i]);
		if (res)
			return res;
	}
	return of_irq_parse_raw(addr_buf, out_irq);
}

unsigned int irq_create_of_mapping(of_phandle_args *irq_data)
{
	irq_firmware_spec fwspec;
	of_phandle_args_to_fwspec(irq_data->np, irq_data->args, unsigned(irq_data->args_count), &fwspec);
	return irq_create_fwspec_mapping(&fwspec);
}

unsigned int irq_of_parse_and_map(device_node *dev, int index)
{
	of_phandle_args oirq;
	if (of_irq_parse_one(dev, index, &oirq))
		return 0;
	return irq_create_of_mapping(&oirq);
}

irq_domain *irq_find_matching_fwnode(fwnode_handle *fwnode, int bus_token)
{
	irq_firmware_spec fwspec = {};
	fwspec.fwnode = fwnode;
	return irq_find_matching_fwspec(&fwspec, static_cast<irq_domain_bus_token>(bus_token));
}

int of_irq_get(device_node *dev, int index)
{
	of_phandle_args oirq;
	int rc = of_irq_parse_one(dev, index, &oirq);
	if (rc)
		return rc;
	fwnode_handle *fw = of_fwnode_handle(oirq.np);
	if (!irq_find_matching_fwnode(fw, DOMAIN_BUS_WIRED) && !irq_find_matching_fwnode(fw, DOMAIN_BUS_ANY))
		return -EPROBE_DEFER;
	return int(irq_create_of_mapping(&oirq));
}

int of_irq_get_byname(device_node *dev, const char *name)
{
	if (!name)
		return -EINVAL;
	int index = match_string(dev, "interrupt-names", name);
	if (index < 0)
		return index;
	return of_irq_get(dev, index);
}

int of_irq_to_resource(device_node *dev, int index, resource *r)
{
	int irq = of_irq_get(dev, index);
	if (irq <= 0 || !r)
		return irq;

	const char *name = nullptr;
	const property *prop = of_find_property(dev, "interrupt-names", nullptr);
	const char *s = of_prop_next_string(prop, nullptr);
	for (int i = 0; s && i < index; i++)
		s = of_prop_next_string(prop, s);
	name = s ? s : (dev ? dev->full_name : "<no-node>");

	memset(r, 0, sizeof(*r));
	r->start = r->end = u32(irq);
	irq_data *d = irq_get_irq_data(unsigned(irq));
	r->flags = RES_IRQ | (d ? irqd_get_trigger_type(d) : 0);
	r->name = name;
	return irq;
}

int of_irq_to_resource_table(device_node *dev, resource *res, int nr_irqs)
{
	int i;
	for (i = 0; i < nr_irqs; i++, res++)
		if (of_irq_to_resource(dev, i, res) <= 0)
			break;
	return i;
}

int of_irq_count(device_node *dev)
{
	of_phandle_args irq;
	int nr = 0;
	while (!of_irq_parse_one(dev, nr, &irq))
		nr++;
	return nr;
}

struct of_irq_controller_entry {
	list_head list;
	of_irq_init_cb_t irq_init_cb;
	device_node *dev;
	device_node *interrupt_parent;
};

static void free_entries(list_head *head)
{
	for (of_irq_controller_entry *desc : list_view<&of_irq_controller_entry::list>(head)) {
		list_del(&desc->list);
		kfree(desc);
	}
}

void of_irq_init(const of_device_id *matches)
{
	LIST_HEAD(intc_desc_list);
	LIST_HEAD(intc_parent_list);

	for (device_node *np = of_find_all_nodes(nullptr); np; np = of_find_all_nodes(np)) {
		const of_device_id *match = match_node(matches, np);
		if (!match || !of_get_property(np, "interrupt-controller", nullptr) || !node_is_available(np))
			continue;
		if (WARN(!match->data, "of_irq_init: no init function for %s\n", match->compatible))
			continue;

		auto *desc = static_cast<of_irq_controller_entry *>(kzalloc(sizeof(of_irq_controller_entry), GFP_KERNEL));
		if (!desc) {
			free_entries(&intc_desc_list);
			return;
		}
		desc->irq_init_cb = reinterpret_cast<of_irq_init_cb_t>(const_cast<void *>(match->data));
		desc->dev = np;
		of_phandle_args ext;
		if (!parse_phandle_with_args(np, "interrupts-extended", "#interrupt-cells", 0, &ext))
			desc->interrupt_parent = ext.np;
		else
			desc->interrupt_parent = of_irq_find_parent(np);
		if (desc->interrupt_parent == np)
			desc->interrupt_parent = nullptr;
		list_add_tail(&desc->list, &intc_desc_list);
	}

	// Roots first, then the children of each initialised controller in the
	// order the controllers came up.
	device_node *parent = nullptr;
	while (!list_empty(&intc_desc_list)) {
		for (of_irq_controller_entry *desc : list_view<&of_irq_controller_entry::list>(&intc_desc_list)) {
			if (desc->interrupt_parent != parent)
				continue;
			list_del(&desc->list);
			of_node_set_flag(desc->dev, OF_POPULATED);
			int ret = desc->irq_init_cb(desc->dev, desc->interrupt_parent);
			if (ret) {
				pr_err("%s: Failed to init %pOF (%p), parent %p\n", "of_irq_init", desc->dev,
				       desc->dev, desc->interrupt_parent);
				of_node_clear_flag(desc->dev, OF_POPULATED);
				kfree(desc);
				continue;
			}
			list_add_tail(&desc->list, &intc_parent_list);
		}

		of_irq_controller_entry *desc = list_first_entry_or_null<&of_irq_controller_entry::list>(&intc_parent_list);
		if (!desc) {
			pr_err("of_irq_init: children remain, but no parents\n");
			break;
		}
		list_del(&desc->list);
		parent = desc->dev;
		kfree(desc);
	}

	free_entries(&intc_parent_list);
	free_entries(&intc_desc_list);
}

// Interrupt domains: creation and removal, plain mappings with a lock-free
// reverse map, allocation through domain hierarchies, and the translation of
// firmware interrupt specifiers.
#define pr_fmt(fmt) "irq: " fmt

#include <vorna/errno.h>
#include <vorna/fwnode.h>
#include <vorna/interrupt.h>
#include <vorna/irq_generic_chip.h>
#include <vorna/irqdomain.h>
#include <vorna/kernel.h>
#include <vorna/of.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/slab.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

static LIST_HEAD(irq_domain_list);
static DEFINE_MUTEX(irq_domain_mutex);
static irq_domain *irq_default_domain;
static int unknown_domains;

// -ENOTCONN as a chip pointer: the chain is cut from this level inwards.
static irq_chip *const IRQ_TRIM_MARKER = reinterpret_cast<irq_chip *>(-static_cast<long>(ENOTCONN));

static void irq_domain_free(irq_domain *domain)
{
	fwnode_handle_put(domain->fwnode);
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree(domain->name);
	kfree(domain);
}

static int irq_domain_set_name(irq_domain *domain, const irq_domain_info *info)
{
	irq_domain_bus_token bus_token = info->bus_token;
	fwnode_handle *fwnode = info->fwnode;

	// Nodes that carry a name are named by their full path; "/" would read as
	// a directory wherever the name is shown as a file.
	if (fwnode && fwnode_get_name(fwnode)) {
		const char *sep = info->name_suffix ? "-" : "";
		const char *suf = info->name_suffix ? info->name_suffix : "";
		char *name = bus_token ? kasprintf(GFP_KERNEL, "%pfw%s%s-%d", fwnode, sep, suf, bus_token)
				       : kasprintf(GFP_KERNEL, "%pfw%s%s", fwnode, sep, suf);
		if (!name)
			return -ENOMEM;
		for (char *p = name; *p; p++)
			if (*p == '/')
				*p = ':';
		domain->name = name;
		domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
		return 0;
	}
	if (fwnode)
		pr_err("Invalid fwnode type for irqdomain\n");
	int id = ++unknown_domains;
	char *name = bus_token ? kasprintf(GFP_KERNEL, "unknown-%d-%d", id, bus_token)
			       : kasprintf(GFP_KERNEL, "unknown-%d", id);
	if (!name)
		return -ENOMEM;
	domain->name = name;
	domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	return 0;
}

static int irq_domain_associate_locked(irq_domain *domain, unsigned int virq, u32 hwirq);

static void irq_domain_associate_range(irq_domain *domain, const irq_domain_info *info)
{
	for (u32 hw = info->hwirq_base; hw < info->size; hw++) {
		mutex_lock(&domain->root->mutex);
		irq_domain_associate_locked(domain, info->virq_base + (hw - info->hwirq_base), hw);
		mutex_unlock(&domain->root->mutex);
	}
}

static irq_domain *__irq_domain_instantiate(const irq_domain_info *info, bool force_associate)
{
	if (WARN_ON(info->direct_max))
		return ERR_PTR<irq_domain>(-EINVAL);

	auto *domain = static_cast<irq_domain *>(
		kzalloc(sizeof(irq_domain) + info->size * sizeof(irq_data *), GFP_KERNEL));
	if (!domain)
		return ERR_PTR<irq_domain>(-ENOMEM);
	int err = irq_domain_set_name(domain, info);
	if (err) {
		kfree(domain);
		return ERR_PTR<irq_domain>(err);
	}

	domain->fwnode = info->fwnode;
	domain->ops = info->ops;
	domain->host_data = info->host_data;
	domain->bus_token = info->bus_token;
	domain->hwirq_max = info->hwirq_max;
	domain->revmap_size = info->size;
	INIT_RADIX_TREE(&domain->revmap_tree, GFP_KERNEL);
	mutex_init(&domain->mutex);
	domain->root = domain;
	if (domain->ops && domain->ops->alloc)
		domain->flags |= IRQ_DOMAIN_FLAG_HIERARCHY;

	domain->flags |= info->domain_flags;
	domain->exit = info->exit;
	domain->dev = info->dev;
	if (info->parent) {
		domain->parent = info->parent;
		domain->root = info->parent->root;
	}

	if (info->dgc_info) {
		err = irq_domain_alloc_generic_chips(domain, info->dgc_info);
		if (err) {
			irq_domain_free(domain);
			return ERR_PTR<irq_domain>(err);
		}
	}

	if (info->init) {
		err = info->init(domain);
		if (err) {
			if (info->dgc_info)
				irq_domain_remove_generic_chips(domain);
			irq_domain_free(domain);
			return ERR_PTR<irq_domain>(err);
		}
	}

	mutex_lock(&irq_domain_mutex);
	list_add(&domain->link, &irq_domain_list);
	mutex_unlock(&irq_domain_mutex);

	if (force_associate || info->virq_base)
		irq_domain_associate_range(domain, info);
	return domain;
}

irq_domain *irq_domain_instantiate(const irq_domain_info *info)
{
	return __irq_domain_instantiate(info, false);
}

irq_domain *irq_domain_create_simple(fwnode_handle *fwnode, unsigned int size, unsigned int first_irq,
				     const irq_domain_operations *ops, void *host_data)
{
	irq_domain_info info = {};
	info.fwnode = fwnode;
	info.size = size;
	info.hwirq_max = size;
	info.virq_base = first_irq;
	info.ops = ops;
	info.host_data = host_data;
	irq_domain *d = irq_domain_instantiate(&info);
	return IS_ERR(d) ? nullptr : d;
}

irq_domain *irq_domain_create_legacy(fwnode_handle *fwnode, unsigned int size, unsigned int first_irq,
				     u32 first_hwirq, const irq_domain_operations *ops, void *host_data)
{
	irq_domain_info info = {};
	info.fwnode = fwnode;
	info.size = first_hwirq + size;
	info.hwirq_max = first_hwirq + size;
	info.hwirq_base = first_hwirq;
	info.virq_base = first_irq;
	info.ops = ops;
	info.host_data = host_data;
	irq_domain *d = __irq_domain_instantiate(&info, true);
	return IS_ERR(d) ? nullptr : d;
}

void irq_domain_remove(irq_domain *domain)
{
	if (domain->exit)
		domain->exit(domain);

	mutex_lock(&irq_domain_mutex);
	WARN_ON(!radix_tree_empty(&domain->revmap_tree));
	list_del(&domain->link);
	if (irq_default_domain == domain)
		irq_default_domain = nullptr;
	mutex_unlock(&irq_domain_mutex);

	if (domain->flags & IRQ_DOMAIN_FLAG_DESTROY_GC)
		irq_domain_remove_generic_chips(domain);
	irq_domain_free(domain);
}

void irq_domain_update_bus_token(irq_domain *domain, irq_domain_bus_token bus_token)
{
	if (domain->bus_token == bus_token)
		return;

	mutex_lock(&irq_domain_mutex);
	domain->bus_token = bus_token;
	char *name = kasprintf(GFP_KERNEL, "%s-%d", domain->name, bus_token);
	if (name) {
		if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
			kfree(domain->name);
		else
			domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
		domain->name = name;
	}
	mutex_unlock(&irq_domain_mutex);
}

void irq_set_default_domain(irq_domain *domain)
{
	irq_default_domain = domain;
}

irq_domain *irq_get_default_domain()
{
	return irq_default_domain;
}

static void irq_domain_set_mapping(irq_domain *domain, u32 hwirq, irq_data *irqd)
{
	if (hwirq < domain->revmap_size)
		rcu_assign_pointer(domain->revmap[hwirq], irqd);
	else
		radix_tree_insert(&domain->revmap_tree, hwirq, irqd);
}

static void irq_domain_clear_mapping(irq_domain *domain, u32 hwirq)
{
	if (hwirq < domain->revmap_size)
		rcu_assign_pointer(domain->revmap[hwirq], static_cast<irq_data *>(nullptr));
	else
		radix_tree_delete(&domain->revmap_tree, hwirq);
}

static int irq_domain_associate_locked(irq_domain *domain, unsigned int virq, u32 hwirq)
{
	if (WARN(hwirq >= domain->hwirq_max, "error: hwirq 0x%x is too large for %s\n", hwirq, domain->name))
		return -EINVAL;
	irq_data *irqd = irq_get_irq_data(virq);
	if (WARN(!irqd, "error: virq%i is not allocated", virq))
		return -EINVAL;
	if (WARN(irqd->domain, "error: virq%i is already associated", virq))
		return -EINVAL;

	irqd->hwirq = hwirq;
	irqd->domain = domain;
	if (domain->ops && domain->ops->map) {
		int ret = domain->ops->map(domain, virq, hwirq);
		if (ret) {
			// A protected line is refused quietly.
			if (ret != -EPERM)
				pr_info("%s didn't like hwirq-0x%lx to VIRQ%i mapping (rc=%d)\n", domain->name,
					static_cast<unsigned long>(hwirq), virq, ret);
			irqd->domain = nullptr;
			irqd->hwirq = 0;
			return ret;
		}
	}

	domain->mapcount++;
	irq_domain_set_mapping(domain, hwirq, irqd);
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
	return 0;
}

int irq_domain_associate(irq_domain *domain, unsigned int irq, u32 hwirq)
{
	mutex_lock(&domain->root->mutex);
	int ret = irq_domain_associate_locked(domain, irq, hwirq);
	mutex_unlock(&domain->root->mutex);
	return ret;
}

void irq_domain_associate_many(irq_domain *domain, unsigned int irq_base, u32 hwirq_base, int count)
{
	for (int i = 0; i < count; i++)
		irq_domain_associate(domain, irq_base + i, hwirq_base + i);
}

int irq_domain_alloc_descs(int virq, unsigned int cnt, u32 hwirq, int node, const u32 *affinity)
{
	if (virq >= 0)
		return __irq_alloc_descs(virq, virq, cnt, node, nullptr, affinity);

	// Searching from the hardware number tends to give equal numbers.
	unsigned int hint = hwirq % irq_get_nr_irqs();
	if (hint == 0)
		hint = 1;
	int ret = __irq_alloc_descs(-1, hint, cnt, node, nullptr, affinity);
	if (ret <= 0 && hint > 1)
		ret = __irq_alloc_descs(-1, 1, cnt, node, nullptr, affinity);
	return ret;
}

irq_desc *__irq_resolve_mapping(irq_domain *domain, u32 hwirq, unsigned int *irq)
{
	if (!domain)
		domain = irq_default_domain;
	if (!domain)
		return nullptr;

	irq_desc *desc = nullptr;
	rcu_read_lock();
	irq_data *data = hwirq < domain->revmap_size
		? rcu_dereference(domain->revmap[hwirq])
		: static_cast<irq_data *>(radix_tree_lookup(&domain->revmap_tree, hwirq));
	if (data) {
		desc = irq_to_desc(data->irq);
		if (irq)
			*irq = data->irq;
	}
	rcu_read_unlock();
	return desc;
}

static unsigned int irq_create_mapping_locked(irq_domain *domain, u32 hwirq, const u32 *affinity)
{
	int virq = irq_domain_alloc_descs(-1, 1, hwirq, -1, affinity);
	if (virq <= 0)
		return 0;
	if (irq_domain_associate_locked(domain, virq, hwirq)) {
		irq_free_descs(virq, 1);
		return 0;
	}
	return virq;
}

unsigned int irq_create_mapping_affinity(irq_domain *domain, u32 hwirq, const u32 *affinity)
{
	if (!domain)
		domain = irq_default_domain;
	if (!domain) {
		WARN(1, "%s(, %lx) called with NULL domain\n", "irq_create_mapping_affinity",
		     static_cast<unsigned long>(hwirq));
		return 0;
	}

	mutex_lock(&domain->root->mutex);
	unsigned int virq;
	if (!__irq_resolve_mapping(domain, hwirq, &virq))
		virq = irq_create_mapping_locked(domain, hwirq, affinity);
	mutex_unlock(&domain->root->mutex);
	return virq;
}

static void irq_domain_disassociate(irq_domain *domain, unsigned int irq)
{
	irq_data *irqd = irq_get_irq_data(irq);
	if (WARN(!irqd || irqd->domain != domain, "virq%i doesn't exist; cannot disassociate\n", irq))
		return;

	u32 hwirq = irqd->hwirq;
	mutex_lock(&domain->root->mutex);
	irq_set_status_flags(irq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(irq, nullptr, nullptr);
	synchronize_irq(irq);
	if (domain->ops && domain->ops->unmap)
		domain->ops->unmap(domain, irq);
	irqd->domain = nullptr;
	irqd->hwirq = 0;
	domain->mapcount--;
	irq_domain_clear_mapping(domain, hwirq);
	mutex_unlock(&domain->root->mutex);
}

void irq_dispose_mapping(unsigned int virq)
{
	irq_data *irqd = virq ? irq_get_irq_data(virq) : nullptr;
	if (!irqd)
		return;
	irq_domain *domain = irqd->domain;
	if (WARN_ON(!domain))
		return;

	if (domain->flags & IRQ_DOMAIN_FLAG_HIERARCHY) {
		if (WARN_ONCE(domain->flags & IRQ_DOMAIN_FLAG_MSI_DEVICE, "%s", "message-signalled domains are unsupported\n"))
			return;
		irq_domain_free_irqs(virq, 1);
		return;
	}
	irq_domain_disassociate(domain, virq);
	irq_free_descs(virq, 1);
}

// Hierarchies.

irq_data *irq_domain_get_irq_data(irq_domain *domain, unsigned int virq)
{
	for (irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data)
		if (d->domain == domain)
			return d;
	return nullptr;
}

void irq_domain_reset_irq_data(irq_data *irqd)
{
	irqd->hwirq = 0;
	irqd->chip = &no_irq_chip;
	irqd->chip_data = nullptr;
}

int irq_domain_set_hwirq_and_chip(irq_domain *domain, unsigned int virq, u32 hwirq, irq_chip *chip,
				  void *chip_data)
{
	irq_data *d = irq_domain_get_irq_data(domain, virq);
	if (!d)
		return -ENOENT;
	d->hwirq = hwirq;
	d->chip = chip ? chip : &no_irq_chip;
	d->chip_data = chip_data;
	return 0;
}

void irq_domain_set_info(irq_domain *domain, unsigned int virq, u32 hwirq, irq_chip *chip, void *chip_data,
			 irq_flow_handler_t handler, void *handler_data, const char *handler_name)
{
	irq_domain_set_hwirq_and_chip(domain, virq, hwirq, chip, chip_data);
	__irq_set_handler(virq, handler, 0, handler_name);
	irq_set_handler_data(virq, handler_data);
}

int irq_domain_disconnect_hierarchy(irq_domain *domain, unsigned int virq)
{
	irq_data *d = irq_domain_get_irq_data(domain, virq);
	if (!d)
		return -EINVAL;
	d->chip = IRQ_TRIM_MARKER;
	return 0;
}

static void irq_domain_free_irq_data(unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_data *irqd = irq_get_irq_data(virq + i);
		irq_data *tmp = irqd->parent_data;
		irqd->parent_data = nullptr;
		irqd->domain = nullptr;
		while (tmp) {
			irqd = tmp;
			tmp = tmp->parent_data;
			kfree(irqd);
		}
	}
}

static int irq_domain_alloc_irq_data(irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_data *irqd = irq_get_irq_data(virq + i);
		irqd->domain = domain;
		for (irq_domain *parent = domain->parent; parent; parent = parent->parent) {
			auto *level = static_cast<irq_data *>(kzalloc(sizeof(struct irq_data), GFP_KERNEL));
			if (!level) {
				irq_domain_free_irq_data(virq, i + 1);
				return -ENOMEM;
			}
			level->irq = virq + i;
			level->common = irqd->common;
			level->domain = parent;
			irqd->parent_data = level;
			irqd = level;
		}
	}
	return 0;
}

static bool irq_chip_is_error(const irq_chip *chip)
{
	return IS_ERR_VALUE(reinterpret_cast<unsigned long>(chip));
}

// Checks one line's chain and cuts it in front of a trim marker.
static int irq_domain_trim_hierarchy(unsigned int virq)
{
	irq_data *irqd = irq_get_irq_data(virq);
	if (!irqd->chip || irq_chip_is_error(irqd->chip))
		return -EINVAL;

	irq_data *tail = nullptr;
	for (irq_data *d = irqd->parent_data; d; d = d->parent_data) {
		if (tail) {
			// Past the marker every level must be left without a chip or marked again.
			if (d->chip && !irq_chip_is_error(d->chip))
				return -EINVAL;
			continue;
		}
		if (!d->chip)
			return -EINVAL;
		if (irq_chip_is_error(d->chip)) {
			if (d->chip != IRQ_TRIM_MARKER)
				return -EINVAL;
			tail = irqd;
		}
		irqd = d;
	}
	if (!tail)
		return 0;

	pr_info("IRQ%d: trimming hierarchy from %s\n", virq, tail->parent_data->domain->name);
	irqd = tail->parent_data;
	tail->parent_data = nullptr;
	while (irqd) {
		irq_data *next = irqd->parent_data;
		kfree(irqd);
		irqd = next;
	}
	return 0;
}

static void irq_domain_insert_irq(unsigned int virq)
{
	for (irq_data *data = irq_get_irq_data(virq); data; data = data->parent_data) {
		data->domain->mapcount++;
		irq_domain_set_mapping(data->domain, data->hwirq, data);
	}
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
}

static void irq_domain_remove_irq(unsigned int virq)
{
	irq_set_status_flags(virq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(virq, nullptr, nullptr);
	synchronize_irq(virq);
	for (irq_data *data = irq_get_irq_data(virq); data; data = data->parent_data) {
		data->domain->mapcount--;
		irq_domain_clear_mapping(data->domain, data->hwirq);
	}
}

static void irq_domain_free_irqs_hierarchy(irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs)
{
	if (!domain->ops || !domain->ops->free)
		return;
	for (unsigned int i = 0; i < nr_irqs; i++)
		if (irq_domain_get_irq_data(domain, irq_base + i))
			domain->ops->free(domain, irq_base + i, 1);
}

static int irq_domain_alloc_irqs_locked(irq_domain *domain, int irq_base, unsigned int nr_irqs, int node,
					void *arg, bool realloc, const u32 *affinity)
{
	int virq;
	if (realloc && irq_base >= 0) {
		virq = irq_base;
	} else {
		virq = irq_domain_alloc_descs(irq_base, nr_irqs, 0, node, affinity);
		if (virq < 0)
			return virq;
	}

	int ret;
	if (irq_domain_alloc_irq_data(domain, virq, nr_irqs)) {
		ret = -ENOMEM;
		goto out_free_desc;
	}

	ret = domain->ops && domain->ops->alloc ? domain->ops->alloc(domain, virq, nr_irqs, arg) : -ENOSYS;
	if (ret < 0)
		goto out_free_irq_data;

	for (unsigned int i = 0; i < nr_irqs; i++) {
		ret = irq_domain_trim_hierarchy(virq + i);
		if (ret)
			goto out_free_irq_data;
	}
	for (unsigned int i = 0; i < nr_irqs; i++)
		irq_domain_insert_irq(virq + i);
	return virq;

out_free_irq_data:
	irq_domain_free_irq_data(virq, nr_irqs);
out_free_desc:
	irq_free_descs(virq, nr_irqs);
	return ret;
}

int __irq_domain_alloc_irqs(irq_domain *domain, int irq_base, unsigned int nr_irqs, int node, void *arg,
			    bool realloc, const u32 *affinity)
{
	if (!domain)
		domain = irq_default_domain;
	if (!domain) {
		WARN(1, "domain is NULL; cannot allocate IRQ\n");
		return -EINVAL;
	}
	mutex_lock(&domain->root->mutex);
	int ret = irq_domain_alloc_irqs_locked(domain, irq_base, nr_irqs, node, arg, realloc, affinity);
	mutex_unlock(&domain->root->mutex);
	return ret;
}

void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs)
{
	irq_data *data = irq_get_irq_data(virq);
	if (WARN(!data || !data->domain || !data->domain->ops || !data->domain->ops->free,
		 "NULL pointer, cannot free irq\n"))
		return;
	irq_domain *domain = data->domain;

	mutex_lock(&domain->root->mutex);
	for (unsigned int i = 0; i < nr_irqs; i++)
		irq_domain_remove_irq(virq + i);
	irq_domain_free_irqs_hierarchy(domain, virq, nr_irqs);
	mutex_unlock(&domain->root->mutex);

	irq_domain_free_irq_data(virq, nr_irqs);
	irq_free_descs(virq, nr_irqs);
}

int irq_domain_alloc_irqs_parent(irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs, void *arg)
{
	if (!domain->parent || !domain->parent->ops || !domain->parent->ops->alloc)
		return -ENOSYS;
	return domain->parent->ops->alloc(domain->parent, irq_base, nr_irqs, arg);
}

void irq_domain_free_irqs_parent(irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs)
{
	if (domain->parent)
		irq_domain_free_irqs_hierarchy(domain->parent, irq_base, nr_irqs);
}

void irq_domain_free_irqs_common(irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_data *d = irq_domain_get_irq_data(domain, virq + i);
		if (d)
			irq_domain_reset_irq_data(d);
	}
	irq_domain_free_irqs_parent(domain, virq, nr_irqs);
}

void irq_domain_free_irqs_top(irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_set_handler_data(virq + i, nullptr);
		__irq_set_handler(virq + i, nullptr, 0, nullptr);
	}
	irq_domain_free_irqs_common(domain, virq, nr_irqs);
}

static void __irq_domain_deactivate_irq(irq_data *irqd)
{
	if (irqd && irqd->domain) {
		irq_domain *domain = irqd->domain;
		if (domain->ops && domain->ops->deactivate)
			domain->ops->deactivate(domain, irqd);
		__irq_domain_deactivate_irq(irqd->parent_data);
	}
}

static int __irq_domain_activate_irq(irq_data *irqd, bool reserve)
{
	if (!irqd || !irqd->domain)
		return 0;
	irq_domain *domain = irqd->domain;
	int ret = __irq_domain_activate_irq(irqd->parent_data, reserve);
	if (ret)
		return ret;
	if (domain->ops && domain->ops->activate) {
		ret = domain->ops->activate(domain, irqd, reserve);
		if (ret)
			__irq_domain_deactivate_irq(irqd->parent_data);
	}
	return ret;
}

int irq_domain_activate_irq(irq_data *irqd, bool reserve)
{
	if (irqd_is_activated(irqd))
		return 0;
	int ret = __irq_domain_activate_irq(irqd, reserve);
	if (!ret)
		irqd->common->state |= IRQST_ACTIVATED;
	return ret;
}

void irq_domain_deactivate_irq(irq_data *irqd)
{
	if (irqd_is_activated(irqd)) {
		__irq_domain_deactivate_irq(irqd);
		irqd->common->state &= ~IRQST_ACTIVATED;
	}
}

// Points the reverse map at an irq_data that moved.
static void irq_domain_fix_revmap(irq_data *d)
{
	irq_domain *domain = d->domain;
	if (d->hwirq < domain->revmap_size) {
		rcu_assign_pointer(domain->revmap[d->hwirq], d);
		return;
	}
	void **slot = radix_tree_lookup_slot(&domain->revmap_tree, d->hwirq);
	if (slot)
		radix_tree_replace_slot(&domain->revmap_tree, slot, d);
}

int irq_domain_push_irq(irq_domain *domain, int virq, void *arg)
{
	irq_desc *desc = virq >= 0 ? irq_to_desc(virq) : nullptr;
	if (!desc)
		return -EINVAL;
	// Nothing guards against a running handler while the levels move.
	if (WARN_ON(desc->action))
		return -EBUSY;
	if (!domain)
		return -EINVAL;
	if (WARN_ON(!(domain->flags & IRQ_DOMAIN_FLAG_HIERARCHY)))
		return -EINVAL;
	irq_data *irqd = irq_desc_get_irq_data(desc);
	if (domain->parent != irqd->domain)
		return -EINVAL;

	auto *parent_irq_data = static_cast<irq_data *>(kzalloc(sizeof(struct irq_data), GFP_KERNEL));
	if (!parent_irq_data)
		return -ENOMEM;

	mutex_lock(&domain->root->mutex);
	*parent_irq_data = *irqd;
	irqd->parent_data = parent_irq_data;
	irqd->domain = domain;
	irqd->mask = 0;
	irqd->hwirq = 0;
	irqd->chip = nullptr;
	irqd->chip_data = nullptr;

	int ret = domain->ops->alloc(domain, virq, 1, arg);
	if (ret) {
		*irqd = *parent_irq_data;
		kfree(parent_irq_data);
	} else {
		irq_domain_fix_revmap(parent_irq_data);
		// Counted like any other level, so that freeing the line later
		// does not take the count below zero.
		domain->mapcount++;
		irq_domain_set_mapping(domain, irqd->hwirq, irqd);
	}
	mutex_unlock(&domain->root->mutex);
	return ret;
}

int irq_domain_pop_irq(irq_domain *domain, int virq)
{
	irq_desc *desc = virq >= 0 ? irq_to_desc(virq) : nullptr;
	if (!desc)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;
	if (!domain)
		return -EINVAL;
	irq_data *irqd = irq_get_irq_data(virq);
	if (!irqd)
		return -EINVAL;
	irq_data *tmp_irq_data = irq_domain_get_irq_data(domain, virq);
	// Only the outermost level can go.
	if (WARN_ON(irqd != tmp_irq_data))
		return -EINVAL;
	if (WARN_ON(!irqd->parent_data))
		return -EINVAL;

	mutex_lock(&domain->root->mutex);
	tmp_irq_data = irqd->parent_data;
	irqd->parent_data = nullptr;
	domain->mapcount--;
	irq_domain_clear_mapping(domain, irqd->hwirq);
	irq_domain_free_irqs_hierarchy(domain, virq, 1);
	*irqd = *tmp_irq_data;
	irq_domain_fix_revmap(irqd);
	mutex_unlock(&domain->root->mutex);

	kfree(tmp_irq_data);
	return 0;
}

// Firmware specifiers.

static device_node *irq_fwnode_to_of_node(fwnode_handle *fwnode)
{
	// Only device-tree nodes carry a name of their own here.
	return fwnode && fwnode_get_name(fwnode) ? container_of(fwnode, &device_node::fwnode) : nullptr;
}

irq_domain *irq_find_matching_fwspec(irq_firmware_spec *fwspec, irq_domain_bus_token bus_token)
{
	fwnode_handle *fwnode = fwspec->fwnode;
	irq_domain *found = nullptr;

	mutex_lock(&irq_domain_mutex);
	for (irq_domain *h : list_entries<&irq_domain::link>(&irq_domain_list)) {
		bool rc;
		if (h->ops && h->ops->select && bus_token != DOMAIN_BUS_ANY)
			rc = h->ops->select(h, fwspec, bus_token);
		else if (h->ops && h->ops->match)
			rc = h->ops->match(h, irq_fwnode_to_of_node(fwnode), bus_token);
		else
			rc = fwnode && h->fwnode == fwnode &&
			     (bus_token == DOMAIN_BUS_ANY || h->bus_token == bus_token);
		if (rc) {
			found = h;
			break;
		}
	}
	mutex_unlock(&irq_domain_mutex);
	return found;
}

static int irq_domain_translate(irq_domain *d, irq_firmware_spec *fwspec, unsigned long *hwirq,
				unsigned int *type)
{
	if (d->ops && d->ops->translate)
		return d->ops->translate(d, fwspec, hwirq, type);
	if (d->ops && d->ops->xlate)
		return d->ops->xlate(d, irq_fwnode_to_of_node(fwspec->fwnode), fwspec->param, fwspec->param_count,
				     hwirq, type);
	*hwirq = fwspec->param[0];
	*type = IRQ_TYPE_NONE;
	return 0;
}

void of_phandle_args_to_fwspec(device_node *np, const u32 *args, unsigned int count, irq_firmware_spec *fwspec)
{
	fwspec->fwnode = np ? of_fwnode_handle(np) : nullptr;
	fwspec->param_count = count;
	for (unsigned int i = 0; i < count; i++)
		fwspec->param[i] = args[i];
}

static const char *fwspec_node_path(irq_firmware_spec *fwspec, char *buf, size_t len)
{
	if (!irq_fwnode_to_of_node(fwspec->fwnode))
		return "<no-node>";
	snprintf(buf, len, "%pfw", fwspec->fwnode);
	return buf;
}

unsigned int irq_create_fwspec_mapping(irq_firmware_spec *fwspec)
{
	char path[128];
	irq_domain *domain;

	if (fwspec->fwnode) {
		domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_WIRED);
		if (!domain)
			domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_ANY);
	} else {
		domain = irq_default_domain;
	}
	if (!domain) {
		pr_warn("no irq domain found for %s !\n", fwspec_node_path(fwspec, path, sizeof(path)));
		return 0;
	}

	unsigned long hwirq;
	unsigned int type = IRQ_TYPE_NONE;
	if (irq_domain_translate(domain, fwspec, &hwirq, &type))
		return 0;
	if (WARN_ON(type & ~IRQ_TYPE_SENSE_MASK))
		type &= IRQ_TYPE_SENSE_MASK;

	mutex_lock(&domain->root->mutex);
	unsigned int virq;
	irq_data *irqd;
	if (__irq_resolve_mapping(domain, hwirq, &virq)) {
		irqd = irq_get_irq_data(virq);
		if (!irqd) {
			virq = 0;
			goto out;
		}
		if (type == IRQ_TYPE_NONE || type == irqd_get_trigger_type(irqd))
			goto out;
		if (irqd_get_trigger_type(irqd) == IRQ_TYPE_NONE) {
			irqd_set_trigger_type(irqd, type);
			goto out;
		}
		pr_warn("type mismatch, failed to map hwirq-%lu for %s!\n", hwirq,
			fwspec_node_path(fwspec, path, sizeof(path)));
		virq = 0;
		goto out;
	}

	if (domain->flags & IRQ_DOMAIN_FLAG_HIERARCHY) {
		if (WARN_ON_ONCE(domain->flags & IRQ_DOMAIN_FLAG_MSI_DEVICE)) {
			virq = 0;
			goto out;
		}
		int ret = irq_domain_alloc_irqs_locked(domain, -1, 1, -1, fwspec, false, nullptr);
		virq = ret > 0 ? ret : 0;
	} else {
		virq = irq_create_mapping_locked(domain, hwirq, nullptr);
	}
	if (!virq)
		goto out;

	irqd = irq_get_irq_data(virq);
	if (WARN_ON(!irqd)) {
		virq = 0;
		goto out;
	}
	irqd_set_trigger_type(irqd, type);
out:
	mutex_unlock(&domain->root->mutex);
	return virq;
}

// Cell translators.

int irq_domain_translate_onecell(irq_domain *d, irq_firmware_spec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 1))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_translate_twocell(irq_domain *d, irq_firmware_spec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 2))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = fwspec->param[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

int irq_domain_translate_twothreecell(irq_domain *d, irq_firmware_spec *fwspec, unsigned long *out_hwirq,
				      unsigned int *out_type)
{
	if (fwspec->param_count == 2) {
		*out_hwirq = fwspec->param[0];
		*out_type = fwspec->param[1] & IRQ_TYPE_SENSE_MASK;
		return 0;
	}
	if (fwspec->param_count == 3) {
		*out_hwirq = fwspec->param[1];
		*out_type = fwspec->param[2] & IRQ_TYPE_SENSE_MASK;
		return 0;
	}
	return -EINVAL;
}

int irq_domain_xlate_onecell(irq_domain *d, device_node *ctrlr, const u32 *intspec, unsigned int intsize,
			     unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_xlate_onetwocell(irq_domain *d, device_node *ctrlr, const u32 *intspec, unsigned int intsize,
				unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intsize > 1 ? intspec[1] & IRQ_TYPE_SENSE_MASK : IRQ_TYPE_NONE;
	return 0;
}

// The cells are copied into a specifier so that both paths share one rule.
static void cells_to_fwspec(device_node *ctrlr, const u32 *intspec, unsigned int intsize, irq_firmware_spec *fwspec)
{
	if (intsize > IRQ_DOMAIN_IRQ_SPEC_PARAMS)
		intsize = IRQ_DOMAIN_IRQ_SPEC_PARAMS;
	of_phandle_args_to_fwspec(ctrlr, intspec, intsize, fwspec);
}

int irq_domain_xlate_twocell(irq_domain *d, device_node *ctrlr, const u32 *intspec, unsigned int intsize,
			     unsigned long *out_hwirq, unsigned int *out_type)
{
	irq_firmware_spec fwspec;
	cells_to_fwspec(ctrlr, intspec, intsize, &fwspec);
	return irq_domain_translate_twocell(d, &fwspec, out_hwirq, out_type);
}

int irq_domain_xlate_twothreecell(irq_domain *d, device_node *ctrlr, const u32 *intspec, unsigned int intsize,
				  unsigned long *out_hwirq, unsigned int *out_type)
{
	if (!intsize)
		return -EINVAL;
	irq_firmware_spec fwspec;
	cells_to_fwspec(ctrlr, intspec, intsize, &fwspec);
	return irq_domain_translate_twothreecell(d, &fwspec, out_hwirq, out_type);
}

const irq_domain_operations irq_domain_simple_ops = {
	.xlate = irq_domain_xlate_onetwocell,
};

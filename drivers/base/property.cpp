/* Device properties over firmware nodes.
 *
 * A node is an ACPI one (read through the ACPI properties interface) or a
 * built-in set; when the node lacks a property its secondary is asked.
 * Sets attached by device_add_properties own deep copies of everything,
 * so the caller's array may be temporary. */
#include <kovra/property.h>
#include <kovra/acpi_property.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/kernel.h>
#include <kovra/slab.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static bool fwnode_absent(const struct fwnode_handle *fwnode)
{
	return IS_ERR_OR_NULL(fwnode);
}

static bool is_acpi_fwnode(const struct fwnode_handle *fwnode)
{
	return fwnode->type == FWNODE_ACPI || fwnode->type == FWNODE_ACPI_DATA;
}

static struct property_set *to_pset_node(struct fwnode_handle *fwnode)
{
	return fwnode->type == FWNODE_PDATA ? container_of(fwnode, struct property_set, fwnode)
					    : nullptr;
}

static const struct property_entry *pset_prop_get(const struct property_set *pset,
						  const char *name)
{
	const struct property_entry *prop;

	if (!pset || !pset->properties)
		return nullptr;
	for (prop = pset->properties; prop->name; prop++)
		if (!strcmp(name, prop->name))
			return prop;
	return nullptr;
}

static const void *pset_prop_data(const struct property_entry *prop)
{
	return prop->is_array ? prop->pointer.raw_data : &prop->value;
}

/* Element width of a read kind: a string element is a pointer. */
static size_t prop_kind_size(enum dev_prop_type kind)
{
	static const size_t sizes[] = {
		[DEV_PROP_U8] = sizeof(u8),	[DEV_PROP_U16] = sizeof(u16),
		[DEV_PROP_U32] = sizeof(u32),	[DEV_PROP_U64] = sizeof(u64),
		[DEV_PROP_STRING] = sizeof(const char *),
	};

	return sizes[kind];
}

static int pset_prop_read_array(struct property_set *pset, const char *name,
				enum dev_prop_type kind, void *val, size_t nval)
{
	const struct property_entry *prop = pset_prop_get(pset, name);
	size_t w = prop_kind_size(kind);
	const void *data;

	if (!prop)
		return -EINVAL;
	if (!val)
		return (int)(prop->length / w);
	data = pset_prop_data(prop);
	if (!data)
		return -ENODATA;
	if (nval > prop->length / w)
		return -EOVERFLOW;
	memcpy(val, data, nval * w);
	return 0;
}

static int pset_prop_read_string(struct property_set *pset, const char *name, const char **strs)
{
	const struct property_entry *prop = pset_prop_get(pset, name);
	const char *str;

	if (!prop)
		return -EINVAL;
	if (!prop->is_string)
		return -EILSEQ;
	if (prop->is_array) {
		if (!prop->pointer.str)
			return -ENODATA;
		str = prop->pointer.str[0];
	} else {
		str = prop->value.str;
		if (str && strnlen(str, prop->length) >= prop->length)
			return -EILSEQ;
	}
	*strs = str;
	return 0;
}

/* One node's answer, without its secondary. */
static int node_prop_read(struct fwnode_handle *fwnode, const char *name,
			  enum dev_prop_type kind, void *val, size_t nval, bool one_string)
{
	struct property_set *pset;

	if (is_acpi_fwnode(fwnode))
		return acpi_node_prop_read(fwnode, name, kind, val, nval);
	pset = to_pset_node(fwnode);
	if (!pset)
		return -ENXIO;
	if (one_string)
		return pset_prop_read_string(pset, name, (const char **)val);
	return pset_prop_read_array(pset, name, kind, val, nval);
}

static int fwnode_prop_read(struct fwnode_handle *fwnode, const char *name,
			    enum dev_prop_type kind, void *val, size_t nval, bool one_string)
{
	int ret;

	if (fwnode_absent(fwnode))
		return -ENXIO;
	ret = node_prop_read(fwnode, name, kind, val, nval, one_string);
	if (ret == -EINVAL && !fwnode_absent(fwnode->secondary))
		ret = node_prop_read(fwnode->secondary, name, kind, val, nval, one_string);
	return ret;
}

static bool node_prop_present(struct fwnode_handle *fwnode, const char *name)
{
	if (is_acpi_fwnode(fwnode))
		return !acpi_node_prop_get(fwnode, name, nullptr);
	return pset_prop_get(to_pset_node(fwnode), name) != nullptr;
}

bool fwnode_property_present(struct fwnode_handle *fwnode, const char *propname)
{
	if (fwnode_absent(fwnode))
		return false;
	if (node_prop_present(fwnode, propname))
		return true;
	return !fwnode_absent(fwnode->secondary) && node_prop_present(fwnode->secondary, propname);
}
EXPORT_SYMBOL_GPL(fwnode_property_present);

int fwnode_property_read_u8_array(struct fwnode_handle *fwnode, const char *propname, u8 *val,
				  size_t nval)
{
	return fwnode_prop_read(fwnode, propname, DEV_PROP_U8, val, nval, false);
}
EXPORT_SYMBOL_GPL(fwnode_property_read_u8_array);

int fwnode_property_read_u16_array(struct fwnode_handle *fwnode, const char *propname, u16 *val,
				   size_t nval)
{
	return fwnode_prop_read(fwnode, propname, DEV_PROP_U16, val, nval, false);
}
EXPORT_SYMBOL_GPL(fwnode_property_read_u16_array);

int fwnode_property_read_u32_array(struct fwnode_handle *fwnode, const char *propname, u32 *val,
				   size_t nval)
{
	return fwnode_prop_read(fwnode, propname, DEV_PROP_U32, val, nval, false);
}
EXPORT_SYMBOL_GPL(fwnode_property_read_u32_array);

int fwnode_property_read_u64_array(struct fwnode_handle *fwnode, const char *propname, u64 *val,
				   size_t nval)
{
	return fwnode_prop_read(fwnode, propname, DEV_PROP_U64, val, nval, false);
}
EXPORT_SYMBOL_GPL(fwnode_property_read_u64_array);

int fwnode_property_read_string_array(struct fwnode_handle *fwnode, const char *propname,
				      const char **val, size_t nval)
{
	return fwnode_prop_read(fwnode, propname, DEV_PROP_STRING, val, nval, false);
}
EXPORT_SYMBOL_GPL(fwnode_property_read_string_array);

int fwnode_property_read_string(struct fwnode_handle *fwnode, const char *propname,
				const char **val)
{
	return fwnode_prop_read(fwnode, propname, DEV_PROP_STRING, val, 1, true);
}
EXPORT_SYMBOL_GPL(fwnode_property_read_string);

int fwnode_property_match_string(struct fwnode_handle *fwnode, const char *propname,
				 const char *string)
{
	const char **values;
	int nval, ret, i;

	nval = fwnode_property_read_string_array(fwnode, propname, nullptr, 0);
	if (nval < 0)
		return nval;
	if (nval == 0)
		return -ENODATA;
	values = (const char **)kcalloc((size_t)nval, sizeof(*values), GFP_KERNEL);
	if (!values)
		return -ENOMEM;
	ret = fwnode_property_read_string_array(fwnode, propname, values, (size_t)nval);
	if (ret < 0)
		goto out;
	ret = -ENODATA;
	for (i = 0; i < nval; i++) {
		if (values[i] && !strcmp(values[i], string)) {
			ret = i;
			break;
		}
	}
out:
	kfree(values);
	return ret;
}
EXPORT_SYMBOL_GPL(fwnode_property_match_string);

void fwnode_handle_put(struct fwnode_handle *fwnode) {}
EXPORT_SYMBOL_GPL(fwnode_handle_put);

bool device_property_present(struct device *dev, const char *propname)
{
	return fwnode_property_present(dev->fwnode, propname);
}
EXPORT_SYMBOL_GPL(device_property_present);

int device_property_read_u8_array(struct device *dev, const char *propname, u8 *val, size_t nval)
{
	return fwnode_property_read_u8_array(dev->fwnode, propname, val, nval);
}
EXPORT_SYMBOL_GPL(device_property_read_u8_array);

int device_property_read_u16_array(struct device *dev, const char *propname, u16 *val,
				   size_t nval)
{
	return fwnode_property_read_u16_array(dev->fwnode, propname, val, nval);
}
EXPORT_SYMBOL_GPL(device_property_read_u16_array);

int device_property_read_u32_array(struct device *dev, const char *propname, u32 *val,
				   size_t nval)
{
	return fwnode_property_read_u32_array(dev->fwnode, propname, val, nval);
}
EXPORT_SYMBOL_GPL(device_property_read_u32_array);

int device_property_read_u64_array(struct device *dev, const char *propname, u64 *val,
				   size_t nval)
{
	return fwnode_property_read_u64_array(dev->fwnode, propname, val, nval);
}
EXPORT_SYMBOL_GPL(device_property_read_u64_array);

int device_property_read_string_array(struct device *dev, const char *propname, const char **val,
				      size_t nval)
{
	return fwnode_property_read_string_array(dev->fwnode, propname, val, nval);
}
EXPORT_SYMBOL_GPL(device_property_read_string_array);

int device_property_read_string(struct device *dev, const char *propname, const char **val)
{
	return fwnode_property_read_string(dev->fwnode, propname, val);
}
EXPORT_SYMBOL_GPL(device_property_read_string);

int device_property_match_string(struct device *dev, const char *propname, const char *string)
{
	return fwnode_property_match_string(dev->fwnode, propname, string);
}
EXPORT_SYMBOL_GPL(device_property_match_string);

/* Frees an entry array up to its terminator, whatever of it was copied. */
static void pset_free_entries(struct property_entry *props)
{
	struct property_entry *p;

	for (p = props; p->name; p++) {
		if (p->is_array) {
			if (p->is_string && p->pointer.str) {
				size_t n = p->length / sizeof(const char *);

				for (size_t i = 0; i < n; i++)
					kfree(p->pointer.str[i]);
			}
			kfree(p->pointer.raw_data);
		} else if (p->is_string) {
			kfree(p->value.str);
		}
		kfree(p->name);
	}
	kfree(props);
}

static void pset_free_set(struct property_set *pset)
{
	if (!pset)
		return;
	pset_free_entries((struct property_entry *)pset->properties);
	kfree(pset);
}

/* Copies src's value into dst, whose name is already set; dst's fields
 * stay null until each copy succeeds so that a partial entry frees
 * cleanly. */
static int pset_copy_value(struct property_entry *dst, const struct property_entry *src)
{
	dst->is_array = src->is_array;
	dst->is_string = src->is_string;
	if (src->is_array) {
		if (!src->length)
			return -ENODATA;
		if (src->is_string) {
			size_t n = src->length / sizeof(const char *);
			const char **d = (const char **)kcalloc(n, sizeof(*d), GFP_KERNEL);

			if (!d)
				return -ENOMEM;
			dst->pointer.str = d;
			dst->length = src->length;
			for (size_t i = 0; i < n; i++) {
				if (!src->pointer.str[i])
					continue;
				d[i] = kstrdup(src->pointer.str[i], GFP_KERNEL);
				if (!d[i])
					return -ENOMEM;
			}
		} else {
			dst->pointer.raw_data = kmemdup(src->pointer.raw_data, src->length,
							GFP_KERNEL);
			if (!dst->pointer.raw_data)
				return -ENOMEM;
		}
	} else if (src->is_string) {
		/* Bounded by length: a string not terminated within it must
		 * not be read past its end, and the copy still reads as
		 * unterminated. */
		if (src->value.str) {
			dst->value.str = kmemdup_nul(src->value.str,
						     strnlen(src->value.str, src->length), GFP_KERNEL);
			if (!dst->value.str)
				return -ENOMEM;
		}
	} else {
		dst->value.raw_data = src->value.raw_data;
	}
	dst->length = src->length;
	return 0;
}

static struct property_set *pset_copy_set(const struct property_entry *properties, int *err)
{
	struct property_entry *props;
	struct property_set *pset;
	size_t n = 0;

	while (properties[n].name)
		n++;
	pset = (struct property_set *)kzalloc(sizeof(*pset), GFP_KERNEL);
	props = (struct property_entry *)kcalloc(n + 1, sizeof(*props), GFP_KERNEL);
	if (!pset || !props) {
		kfree(pset);
		kfree(props);
		*err = -ENOMEM;
		return nullptr;
	}
	pset->properties = props;
	for (size_t i = 0; i < n; i++) {
		struct property_entry *dst = &props[i];

		dst->name = kstrdup(properties[i].name, GFP_KERNEL);
		if (!dst->name) {
			*err = -ENOMEM;
			goto fail;
		}
		*err = pset_copy_value(dst, &properties[i]);
		if (*err)
			goto fail;
	}
	pset->fwnode.type = FWNODE_PDATA;
	return pset;
fail:
	pset_free_set(pset);
	return nullptr;
}

int device_add_properties(struct device *dev, const struct property_entry *properties)
{
	struct property_set *pset;
	int err = 0;

	if (!properties)
		return -EINVAL;
	pset = pset_copy_set(properties, &err);
	if (!pset)
		return err;
	set_secondary_fwnode(dev, &pset->fwnode);
	return 0;
}
EXPORT_SYMBOL_GPL(device_add_properties);

void device_remove_properties(struct device *dev)
{
	struct fwnode_handle *fwnode = dev->fwnode;
	struct property_set *pset;

	if (!fwnode)
		return;
	pset = to_pset_node(fwnode);
	if (pset) {
		set_primary_fwnode(dev, nullptr);
	} else {
		fwnode = fwnode->secondary;
		pset = fwnode_absent(fwnode) ? nullptr : to_pset_node(fwnode);
		if (pset)
			set_secondary_fwnode(dev, nullptr);
	}
	pset_free_set(pset);
}
EXPORT_SYMBOL_GPL(device_remove_properties);

struct fwnode_handle *device_get_next_child_node(struct device *dev, struct fwnode_handle *child)
{
	return acpi_get_next_subnode(dev, child);
}
EXPORT_SYMBOL_GPL(device_get_next_child_node);

unsigned int device_get_child_node_count(struct device *dev)
{
	struct fwnode_handle *child = nullptr;
	unsigned int count = 0;

	while ((child = device_get_next_child_node(dev, child)))
		count++;
	return count;
}
EXPORT_SYMBOL_GPL(device_get_child_node_count);

struct fwnode_handle *device_get_named_child_node(struct device *dev, const char *childname)
{
	struct fwnode_handle *child = nullptr;

	while ((child = device_get_next_child_node(dev, child))) {
		if (child->type != FWNODE_ACPI_DATA)
			continue;
		if (!strcmp(container_of(child, struct acpi_data_node, fwnode)->name, childname))
			return child;
	}
	return nullptr;
}
EXPORT_SYMBOL_GPL(device_get_named_child_node);

/* Not all zero, and not a group address. */
static bool valid_unicast_mac(const u8 *addr)
{
	static const u8 zero[6] = {};

	return !(addr[0] & 1) && memcmp(addr, zero, sizeof(zero));
}

void *device_get_mac_addr(struct device *dev, const char *name, char *addr, int alen)
{
	if (alen < 0)
		return nullptr;
	if (device_property_read_u8_array(dev, name, (u8 *)addr, (size_t)alen))
		return nullptr;
	if (alen != 6 || !valid_unicast_mac((const u8 *)addr))
		return nullptr;
	return addr;
}
EXPORT_SYMBOL_GPL(device_get_mac_addr);

void *device_get_mac_address(struct device *dev, char *addr, int alen)
{
	static const char *const names[] = { "mac-address", "local-mac-address", "address" };

	for (const char *name : names) {
		void *res = device_get_mac_addr(dev, name, addr, alen);

		if (res)
			return res;
	}
	return nullptr;
}
EXPORT_SYMBOL_GPL(device_get_mac_address);

static const char *const phy_modes[PHY_INTERFACE_MODE_MAX] = {
	"", "mii", "gmii", "sgmii", "tbi", "rev-mii", "rmii", "rgmii", "rgmii-id",
	"rgmii-rxid", "rgmii-txid", "rtbi", "smii", "xgmii", "moca", "qsgmii", "trgmii",
};

int device_get_phy_mode(struct device *dev)
{
	const char *pm;
	int err;

	err = device_property_read_string(dev, "phy-mode", &pm);
	if (err < 0)
		err = device_property_read_string(dev, "phy-connection-type", &pm);
	if (err < 0)
		return err;
	for (int i = 0; i < PHY_INTERFACE_MODE_MAX; i++)
		if (pm && !strcasecmp(pm, phy_modes[i]))
			return i;
	return -ENODEV;
}
EXPORT_SYMBOL_GPL(device_get_phy_mode);

static struct acpi_device *acpi_companion(struct device *dev)
{
	struct fwnode_handle *fwnode = dev->fwnode;

	if (fwnode_absent(fwnode) || fwnode->type != FWNODE_ACPI)
		return nullptr;
	return to_acpi_device_node(fwnode);
}

bool device_dma_supported(struct device *dev)
{
	return acpi_dma_supported(acpi_companion(dev));
}
EXPORT_SYMBOL_GPL(device_dma_supported);

enum dev_dma_attr device_get_dma_attr(struct device *dev)
{
	return acpi_get_dma_attr(acpi_companion(dev));
}
EXPORT_SYMBOL_GPL(device_get_dma_attr);

KOVRA_END_DECLS

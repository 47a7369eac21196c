/* Device properties: named integers, integer arrays and strings that a
 * driver reads from its device's firmware node without knowing whether
 * they come from the firmware's description or from a built-in set that
 * kernel code attached to the device. */
#ifndef KOVRA_PROPERTY_H
#define KOVRA_PROPERTY_H

#include <kovra/types.h>
#include <kovra/fwnode.h>

struct device;

/* The element kinds a read asks for. */
enum dev_prop_type {
	DEV_PROP_U8,
	DEV_PROP_U16,
	DEV_PROP_U32,
	DEV_PROP_U64,
	DEV_PROP_STRING,
};

enum dev_dma_attr {
	DEV_DMA_NOT_SUPPORTED,
	DEV_DMA_NON_COHERENT,
	DEV_DMA_COHERENT,
};

/* One property of a built-in set; an array of them ends with a null name.
 * length is the value's size in bytes (for a string array: the number of
 * strings times the size of a pointer). */
struct property_entry {
	const char *name;
	size_t length;
	bool is_array;
	bool is_string;
	union {
		union {
			const void *raw_data;
			const u8 *u8_data;
			const u16 *u16_data;
			const u32 *u32_data;
			const u64 *u64_data;
			const char *const *str;
		} pointer;
		union {
			unsigned long long raw_data;
			u8 u8_data;
			u16 u16_data;
			u32 u32_data;
			u64 u64_data;
			const char *str;
		} value;
	};
};

/* A built-in set: its node (type FWNODE_PDATA) and its entries. */
struct property_set {
	struct fwnode_handle fwnode;
	const struct property_entry *properties;
};

/* The PHY interface modes, by the index device_get_phy_mode returns. */
enum phy_interface_t {
	PHY_INTERFACE_MODE_NA,
	PHY_INTERFACE_MODE_MII,
	PHY_INTERFACE_MODE_GMII,
	PHY_INTERFACE_MODE_SGMII,
	PHY_INTERFACE_MODE_TBI,
	PHY_INTERFACE_MODE_REVMII,
	PHY_INTERFACE_MODE_RMII,
	PHY_INTERFACE_MODE_RGMII,
	PHY_INTERFACE_MODE_RGMII_ID,
	PHY_INTERFACE_MODE_RGMII_RXID,
	PHY_INTERFACE_MODE_RGMII_TXID,
	PHY_INTERFACE_MODE_RTBI,
	PHY_INTERFACE_MODE_SMII,
	PHY_INTERFACE_MODE_XGMII,
	PHY_INTERFACE_MODE_MOCA,
	PHY_INTERFACE_MODE_QSGMII,
	PHY_INTERFACE_MODE_TRGMII,
	PHY_INTERFACE_MODE_MAX,
};

KOVRA_BEGIN_DECLS

/* Reads ask the node, then its secondary when the property is not found
 * (-EINVAL).  An absent node gives -ENXIO.  With val null, the array
 * reads return the number of elements of their width. */
bool fwnode_property_present(struct fwnode_handle *fwnode, const char *propname);
int fwnode_property_read_u8_array(struct fwnode_handle *fwnode, const char *propname, u8 *val,
				  size_t nval);
int fwnode_property_read_u16_array(struct fwnode_handle *fwnode, const char *propname, u16 *val,
				   size_t nval);
int fwnode_property_read_u32_array(struct fwnode_handle *fwnode, const char *propname, u32 *val,
				   size_t nval);
int fwnode_property_read_u64_array(struct fwnode_handle *fwnode, const char *propname, u64 *val,
				   size_t nval);
/* The strings handed back belong to the node: never free them. */
int fwnode_property_read_string_array(struct fwnode_handle *fwnode, const char *propname,
				      const char **val, size_t nval);
int fwnode_property_read_string(struct fwnode_handle *fwnode, const char *propname,
				const char **val);
/* The index of string in the property's strings, or -ENODATA. */
int fwnode_property_match_string(struct fwnode_handle *fwnode, const char *propname,
				 const char *string);
void fwnode_handle_put(struct fwnode_handle *fwnode);

/* The same, read from the device's firmware node. */
bool device_property_present(struct device *dev, const char *propname);
int device_property_read_u8_array(struct device *dev, const char *propname, u8 *val, size_t nval);
int device_property_read_u16_array(struct device *dev, const char *propname, u16 *val,
				   size_t nval);
int device_property_read_u32_array(struct device *dev, const char *propname, u32 *val,
				   size_t nval);
int device_property_read_u64_array(struct device *dev, const char *propname, u64 *val,
				   size_t nval);
int device_property_read_string_array(struct device *dev, const char *propname, const char **val,
				      size_t nval);
int device_property_read_string(struct device *dev, const char *propname, const char **val);
int device_property_match_string(struct device *dev, const char *propname, const char *string);

/* Attaches a deep copy of the null-terminated array as the device's
 * secondary node: 0, -EINVAL, -ENOMEM, or -ENODATA for an empty array. */
int device_add_properties(struct device *dev, const struct property_entry *properties);
void device_remove_properties(struct device *dev);

struct fwnode_handle *device_get_next_child_node(struct device *dev,
						 struct fwnode_handle *child);
unsigned int device_get_child_node_count(struct device *dev);
struct fwnode_handle *device_get_named_child_node(struct device *dev, const char *childname);

/* addr when one of "mac-address", "local-mac-address", "address" holds a
 * valid unicast address of alen == 6 bytes, else null. */
void *device_get_mac_address(struct device *dev, char *addr, int alen);
void *device_get_mac_addr(struct device *dev, const char *name, char *addr, int alen);
/* An enum phy_interface_t, -ENODEV for an unknown name, or the read's
 * error. */
int device_get_phy_mode(struct device *dev);
bool device_dma_supported(struct device *dev);
enum dev_dma_attr device_get_dma_attr(struct device *dev);

KOVRA_END_DECLS

#endif

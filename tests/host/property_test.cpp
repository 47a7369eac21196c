/* Built-in device properties: array and string reads, matching, the PHY
 * mode and MAC helpers, and the deep copy attached to a device. */
#include <gtest/gtest.h>
#include <kovra/device.h>
#include <kovra/property.h>
#include <kovra/errno.h>
#include <kovra/fwnode.h>

using namespace kovra;

namespace {

const u32 two_u32[] = { 7, 9 };
const u16 three_u16[] = { 1, 2, 3 };
const char *const abc[] = { "a", "b", "c" };
const u8 zero_mac[] = { 0, 0, 0, 0, 0, 0 };
const u8 good_mac[] = { 0x52, 0x54, 0, 0x12, 0x34, 0x56 };
const char unterminated[4] = { 'a', 'b', 'c', 'd' };

property_entry array_entry(const char *name, const void *data, size_t len)
{
	property_entry e {};
	e.name = name;
	e.length = len;
	e.is_array = true;
	e.pointer.raw_data = data;
	return e;
}

property_entry string_entry(const char *name, const char *s, size_t len)
{
	property_entry e {};
	e.name = name;
	e.length = len;
	e.is_string = true;
	e.value.str = s;
	return e;
}

struct property_fixture : ::testing::Test {
	property_entry props[10] {};
	property_set set {};
	struct device dev {};

	void SetUp() override
	{
		props[0] = array_entry("u32s", two_u32, sizeof(two_u32));
		props[1] = array_entry("u16s", three_u16, sizeof(three_u16));
		props[2] = array_entry("names", abc, sizeof(abc));
		props[2].is_string = true;
		props[3] = string_entry("raw", unterminated, 4);
		props[4] = string_entry("phy-mode", "RGMII-ID", 9);
		props[5] = array_entry("mac-address", zero_mac, 6);
		props[6] = array_entry("local-mac-address", good_mac, 6);
		props[7] = string_entry("phy-connection-type", "nonsense", 9);
		set.fwnode.type = FWNODE_PDATA;
		set.properties = props;
		dev.fwnode = &set.fwnode;
	}
};

TEST_F(property_fixture, integer_arrays)
{
	u32 v[3] = {};
	EXPECT_EQ(device_property_read_u32_array(&dev, "u32s", v, 3), -EOVERFLOW);
	EXPECT_EQ(device_property_read_u32_array(&dev, "u32s", v, 1), 0);
	EXPECT_EQ(v[0], 7u);
	EXPECT_EQ(v[1], 0u);
	/* Counts are the length over the reader's width. */
	EXPECT_EQ(device_property_read_u32_array(&dev, "u16s", nullptr, 0), 1);
	EXPECT_EQ(device_property_read_u8_array(&dev, "phy-mode", nullptr, 0), 9);
	EXPECT_EQ(device_property_read_u32_array(&dev, "missing", v, 1), -EINVAL);
	EXPECT_EQ(fwnode_property_read_u32_array(nullptr, "u32s", v, 1), -ENXIO);
}

TEST_F(property_fixture, strings)
{
	const char *s = nullptr;
	EXPECT_EQ(device_property_match_string(&dev, "names", "c"), 2);
	EXPECT_EQ(device_property_match_string(&dev, "names", "d"), -ENODATA);
	EXPECT_EQ(device_property_read_string(&dev, "names", &s), 0);
	EXPECT_STREQ(s, "a");
	EXPECT_EQ(device_property_read_string(&dev, "raw", &s), -EILSEQ);
	EXPECT_EQ(device_property_read_string(&dev, "u32s", &s), -EILSEQ);
	EXPECT_EQ(device_property_read_string(&dev, "nothing", &s), -EINVAL);
	EXPECT_TRUE(device_property_present(&dev, "raw"));
	EXPECT_FALSE(device_property_present(&dev, "nothing"));
}

TEST_F(property_fixture, phy_mode_and_mac)
{
	EXPECT_EQ(device_get_phy_mode(&dev), 8);
	props[4] = string_entry("phy-mode", "warp", 5);
	EXPECT_EQ(device_get_phy_mode(&dev), -ENODEV);
	char mac[6];
	/* The all-zero "mac-address" is skipped for "local-mac-address". */
	EXPECT_EQ(device_get_mac_address(&dev, mac, 6), mac);
	EXPECT_EQ(memcmp(mac, good_mac, 6), 0);
	EXPECT_EQ(device_get_mac_address(&dev, mac, 5), nullptr);
}

TEST_F(property_fixture, secondary_answers_what_the_primary_lacks)
{
	property_entry other[2] {};
	other[0] = array_entry("u32s", three_u16, sizeof(three_u16));
	property_set primary {};
	primary.fwnode.type = FWNODE_PDATA;
	primary.properties = other;
	primary.fwnode.secondary = &set.fwnode;
	dev.fwnode = &primary.fwnode;
	u32 v;
	EXPECT_EQ(device_property_read_u32_array(&dev, "u32s", &v, 1), 0);
	EXPECT_EQ(v, 0x20001u);
	EXPECT_EQ(device_property_match_string(&dev, "names", "b"), 1);
}

TEST_F(property_fixture, added_set_is_a_deep_copy)
{
	struct device d {};
	ASSERT_EQ(device_add_properties(&d, props), 0);
	ASSERT_NE(d.fwnode, nullptr);
	property_set *copy = container_of(d.fwnode, property_set, fwnode);
	EXPECT_NE(copy->properties, props);
	EXPECT_NE(copy->properties[2].pointer.str[0], abc[0]);
	EXPECT_EQ(device_property_match_string(&d, "names", "c"), 2);
	EXPECT_EQ(device_get_phy_mode(&d), 8);
	device_remove_properties(&d);
	EXPECT_EQ(d.fwnode, nullptr);
}

TEST_F(property_fixture, empty_array_is_refused_and_changes_nothing)
{
	struct device d {};
	props[8] = array_entry("empty", two_u32, 0);
	EXPECT_EQ(device_add_properties(&d, props), -ENODATA);
	EXPECT_EQ(d.fwnode, nullptr);
	EXPECT_EQ(device_add_properties(&d, nullptr), -EINVAL);
}

} // namespace

/* Device log messages: prefix, level and the SUBSYSTEM/DEVICE dictionary,
 * its overflow warning, and the null device. */
#include <gtest/gtest.h>
#include <string>
#include "device_env.h"
#include <kovra/device.h>

using namespace kovra;

namespace {

struct printk_case {
	const char *cls;	/* class name, or null */
	const char *bus;	/* bus name, or null */
	unsigned int major, minor;
	const char *name;
	const char *prefix;	/* expected text before the message */
	const char *dict;	/* expected dictionary, '|' for its NUL; null: none */
};

const printk_case cases[] = {
	{ "block", nullptr, 8, 1, "sda1", "block sda1: ", "SUBSYSTEM=block|DEVICE=b8:1" },
	{ "tty", nullptr, 4, 64, "ttyS0", "tty ttyS0: ", "SUBSYSTEM=tty|DEVICE=c4:64" },
	{ nullptr, "platform", 0, 0, "serial8250", "platform serial8250: ",
	  "SUBSYSTEM=platform|DEVICE=+platform:serial8250" },
	/* A class wins over the bus for the dictionary, the bus for the prefix. */
	{ "tty", "platform", 0, 0, "ttyX", "platform ttyX: ", "SUBSYSTEM=tty|DEVICE=+tty:ttyX" },
	{ nullptr, nullptr, 0, 0, "lonely", " lonely: ", nullptr },
};

class DevicePrintk : public ::testing::TestWithParam<printk_case> {};

TEST_P(DevicePrintk, PrefixLevelAndDictionary)
{
	const printk_case &c = GetParam();
	struct class_ cls = {};
	struct bus_type bus = {};
	struct device dev = {};

	cls.name = c.cls;
	bus.name = c.bus;
	dev.class_ = c.cls ? &cls : nullptr;
	dev.bus = c.bus ? &bus : nullptr;
	dev.devt = MKDEV(c.major, c.minor);
	dev.init_name = c.name;
	host_last_record = {};

	dev_err(&dev, "hello %d\n", 7);
	EXPECT_EQ(host_last_record.count, 1);
	EXPECT_EQ(host_last_record.level, 3);
	EXPECT_EQ(host_last_record.text, std::string(c.prefix) + "hello 7\n");
	std::string want = c.dict ? c.dict : "";
	for (char &ch : want)
		if (ch == '|')
			ch = '\0';
	EXPECT_EQ(host_last_record.has_dict, c.dict != nullptr);
	EXPECT_EQ(host_last_record.dict, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, DevicePrintk, ::testing::ValuesIn(cases));

TEST(DevicePrintkLevels, EachCallLogsAtItsLevel)
{
	const struct {
		void (*fn)(const struct device *, const char *, ...);
		int level;
	} calls[] = {
		{ dev_emerg, 0 }, { dev_alert, 1 }, { dev_crit, 2 }, { dev_err, 3 },
		{ dev_warn, 4 }, { dev_notice, 5 }, { _dev_info, 6 },
	};
	struct device_driver drv = {};
	struct device dev = {};

	drv.name = "drvname";
	dev.driver = &drv;
	dev.init_name = "d0";
	for (const auto &c : calls) {
		c.fn(&dev, "x");
		EXPECT_EQ(host_last_record.level, c.level);
		EXPECT_EQ(host_last_record.text, "drvname d0: x");
	}
	dev_printk(KERN_NOTICE, &dev, "y");
	EXPECT_EQ(host_last_record.level, 5);
	EXPECT_EQ(dev_driver_string(&dev), std::string("drvname"));
}

/* "SUBSYSTEM=platform" and its NUL take 19 bytes, "DEVICE=+platform:" 17:
 * a name of 91 bytes fills the 128-byte dictionary buffer to its last
 * byte, one of 92 overflows it. */
TEST(DevicePrintkOverflow, LongNameWarnsAndStillLogs)
{
	struct bus_type bus = {};
	struct device dev = {};
	std::string fits(91, 'n'), over(92, 'o');

	bus.name = "platform";
	dev.bus = &bus;
	host_warn_count = 0;

	dev.init_name = fits.c_str();
	dev_err(&dev, "a\n");
	EXPECT_EQ(host_warn_count, 0);
	EXPECT_EQ(host_last_record.dict.size(), 127u);

	dev.init_name = over.c_str();
	host_last_record = {};
	dev_err(&dev, "b\n");
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(std::string(host_last_warning),
		  "platform " + over + ": device/subsystem name too long");
	EXPECT_EQ(host_last_record.count, 1);
	EXPECT_FALSE(host_last_record.has_dict);
	EXPECT_EQ(host_last_record.text, "platform " + over + ": b\n");
}

TEST(DevicePrintkNull, NullDevicePrintsPlainWithLevel)
{
	host_last_record = {};
	host_log.clear();
	dev_err(nullptr, "gone %s\n", "away");
	EXPECT_EQ(host_last_record.count, 0);
	EXPECT_EQ(host_log, KERN_ERR "(NULL device *): gone away\n");
}

TEST(DevicePrintkEmit, EmitCarriesTheDictionaryAndCount)
{
	struct class_ cls = {};
	struct device dev = {};

	cls.name = "mem";
	dev.class_ = &cls;
	dev.devt = MKDEV(1, 3);
	dev.init_name = "null";
	EXPECT_EQ(dev_printk_emit(6, &dev, "raw %s", "text"), 8);
	EXPECT_EQ(host_last_record.level, 6);
	EXPECT_EQ(host_last_record.text, "raw text");
	EXPECT_EQ(host_last_record.dict, std::string("SUBSYSTEM=mem\0DEVICE=c1:3", 25));
}

} // namespace

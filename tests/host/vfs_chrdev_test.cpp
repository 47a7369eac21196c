/* The character-device range registry and the number map, on the host:
 * every test leaves the registry as it found it. */
#include <gtest/gtest.h>
#include <kovra/cdev.h>
#include <kovra/fs.h>
#include <kovra/kobj_map.h>
#include <kovra/mutex.h>
#include <kovra/seq_file.h>
#include <kovra/errno.h>
#include "kobject_env.h"
#include <string>
#include <vector>

using namespace kovra;

namespace {

struct ChrdevTest : ::testing::Test {
	std::vector<std::pair<kovra::dev_t, unsigned>> held;

	static void SetUpTestSuite() { chrdev_init(); }

	void SetUp() override { host_log.clear(); }

	void TearDown() override
	{
		for (auto &r : held)
			unregister_chrdev_region(r.first, r.second);
	}

	int reserve(kovra::dev_t from, unsigned count, const char *name = "t")
	{
		int r = register_chrdev_region(from, count, name);
		if (r == 0)
			held.emplace_back(from, count);
		return r;
	}

	int dynamic(const char *name = "dyn", unsigned base = 0, unsigned count = 1)
	{
		kovra::dev_t dev = 0;
		int r = alloc_chrdev_region(&dev, base, count, name);
		if (r == 0) {
			held.emplace_back(dev, count);
			return (int)MAJOR(dev);
		}
		return r;
	}

	static std::string bucket(int index)
	{
		char buf[512] = {};
		struct seq_file m = {};

		m.buf = buf;
		m.size = sizeof(buf);
		chrdev_show(&m, index);
		return std::string(buf, m.count);
	}
};

TEST_F(ChrdevTest, DynamicMajorsComeFromTheTop)
{
	EXPECT_EQ(254, dynamic());
	EXPECT_EQ(253, dynamic());
	EXPECT_EQ(std::string::npos, host_log.find("goes below"));
}

TEST_F(ChrdevTest, BelowTheDynamicRangeWarns)
{
	for (unsigned major = 234; major <= 254; major++)
		ASSERT_EQ(0, reserve(MKDEV(major, 0), 1));
	EXPECT_EQ(233, dynamic("late"));
	EXPECT_NE(std::string::npos,
		  host_log.find("CHRDEV \"late\" major number 233 goes below the dynamic allocation range"));
}

TEST_F(ChrdevTest, AnyMajorHashingToABucketMakesItBusy)
{
	/* Major 509 hashes to bucket 254: that bucket is not free. */
	ASSERT_EQ(0, reserve(MKDEV(509, 0), 1));
	EXPECT_EQ(253, dynamic());
}

TEST_F(ChrdevTest, NoFreeBucketIsBusy)
{
	for (unsigned major = 1; major <= 254; major++)
		ASSERT_EQ(0, reserve(MKDEV(major, 0), 1));
	EXPECT_EQ(-EBUSY, dynamic("none"));
	EXPECT_NE(std::string::npos,
		  host_log.find("CHRDEV \"none\" major number 0 goes below the dynamic allocation range"));
}

TEST_F(ChrdevTest, OverlappingMinorsAreRefused)
{
	static const struct {
		unsigned first, count;
		int want;
	} cases[] = {
		{ 5, 10, -EBUSY },	/* runs into 0-9 from the right */
		{ 0, 1, -EBUSY },
		{ 9, 1, -EBUSY },
		{ 10, 10, 0 },		/* right after it */
		{ 15, 10, -EBUSY },	/* now into 10-19 */
		{ 25, 5, 0 },
		{ 22, 5, -EBUSY },	/* runs into 25-29 from the left */
	};

	ASSERT_EQ(0, reserve(MKDEV(60, 0), 10, "low"));
	for (auto &c : cases)
		EXPECT_EQ(c.want, reserve(MKDEV(60, c.first), c.count, "new"))
			<< c.first << "+" << c.count;
	EXPECT_EQ(" 60 low\n 60 new\n 60 new\n", bucket(60));
}

TEST_F(ChrdevTest, SharedBucketListsMajorsInOrder)
{
	ASSERT_EQ(0, reserve(MKDEV(256, 0), 4, "high"));
	ASSERT_EQ(0, reserve(MKDEV(1, 0), 4, "low"));
	EXPECT_EQ("  1 low\n256 high\n", bucket(1));
	EXPECT_EQ("", bucket(255));
	EXPECT_EQ("", bucket(-1));
}

TEST_F(ChrdevTest, RangeAcrossMajorsIsOneRecordPerMajor)
{
	ASSERT_EQ(0, reserve(MKDEV(70, MINORMASK - 1), 4, "span"));
	EXPECT_EQ(" 70 span\n", bucket(70));
	EXPECT_EQ(" 71 span\n", bucket(71));

	/* The second half fails: the first is given back. */
	ASSERT_EQ(0, reserve(MKDEV(81, 0), 1, "block"));
	EXPECT_EQ(-EBUSY, register_chrdev_region(MKDEV(80, MINORMASK), 2, "fail"));
	EXPECT_EQ("", bucket(80));
}

TEST_F(ChrdevTest, UnregisterNeedsTheExactRange)
{
	ASSERT_EQ(0, register_chrdev_region(MKDEV(90, 0), 10, "x"));
	unregister_chrdev_region(MKDEV(90, 0), 5);
	EXPECT_EQ(" 90 x\n", bucket(90));
	unregister_chrdev_region(MKDEV(90, 0), 10);
	EXPECT_EQ("", bucket(90));
}

/* The number map on its own. */
struct MapTest : ::testing::Test {
	/* Maps are never destroyed: one serves the suite, and each test
	 * unmaps what it mapped. */
	static struct mutex lock;
	static struct kobj_map *map;
	static int base_calls;
	static std::vector<int> asked;
	static struct kobj_map *late_map;
	struct kobject obj[3] = {};

	static struct kobject *base(kovra::dev_t dev, int *index, void *data)
	{
		base_calls++;
		return nullptr;
	}

	static struct kobject *get(kovra::dev_t dev, int *index, void *data)
	{
		auto *o = (struct kobject *)data;
		asked.push_back(*index);
		return o->name ? o : nullptr;	/* an unnamed object stands for "gone" */
	}

	static void SetUpTestSuite()
	{
		__mutex_init(&lock, "map", nullptr);
		map = kobj_map_init(base, &lock);
	}

	void SetUp() override
	{
		ASSERT_NE(nullptr, map);
		base_calls = 0;
		asked.clear();
	}
};
struct mutex MapTest::lock;
struct kobj_map *MapTest::map;
int MapTest::base_calls;
std::vector<int> MapTest::asked;

TEST_F(MapTest, WideRangeReachesEveryMajorItTouches)
{
	int index = -1;

	obj[0].name = "wide";
	ASSERT_EQ(0, kovra::kobj_map(map, MKDEV(4, 0), 1UL << MINORBITS, nullptr, get, nullptr, &obj[0]));
	EXPECT_EQ(&obj[0], kobj_lookup(map, MKDEV(4, 0), &index));
	EXPECT_EQ(0, index);
	EXPECT_EQ(&obj[0], kobj_lookup(map, MKDEV(4, MINORMASK), &index));
	EXPECT_EQ((int)MINORMASK, index);
	EXPECT_EQ(nullptr, kobj_lookup(map, MKDEV(5, 0), &index));
	EXPECT_EQ(1, base_calls);
	kobj_unmap(map, MKDEV(4, 0), 1UL << MINORBITS);
	EXPECT_EQ(nullptr, kobj_lookup(map, MKDEV(4, 0), &index));
}

TEST_F(MapTest, SharedBucketSkipsRangesOfOtherMajors)
{
	int index;

	obj[0].name = "one";
	obj[1].name = "two-five-six";
	ASSERT_EQ(0, kovra::kobj_map(map, MKDEV(1, 0), 256, nullptr, get, nullptr, &obj[0]));
	ASSERT_EQ(0, kovra::kobj_map(map, MKDEV(256, 0), 256, nullptr, get, nullptr, &obj[1]));
	EXPECT_EQ(&obj[1], kobj_lookup(map, MKDEV(256, 7), &index));
	EXPECT_EQ(7, index);
	EXPECT_EQ(&obj[0], kobj_lookup(map, MKDEV(1, 3), &index));
	kobj_unmap(map, MKDEV(1, 0), 256);
	kobj_unmap(map, MKDEV(256, 0), 256);
}

TEST_F(MapTest, NarrowestIsAskedAndAFailureEndsTheLookup)
{
	int index;

	obj[0].name = "wide";
	obj[1].name = nullptr;	/* the narrow one finds nothing */
	ASSERT_EQ(0, kovra::kobj_map(map, MKDEV(8, 0), 256, nullptr, get, nullptr, &obj[0]));
	ASSERT_EQ(0, kovra::kobj_map(map, MKDEV(8, 16), 16, nullptr, get, nullptr, &obj[1]));
	EXPECT_EQ(nullptr, kobj_lookup(map, MKDEV(8, 20), &index));
	EXPECT_EQ(std::vector<int>{ 4 }, asked);	/* the wider one is never asked */
	EXPECT_EQ(0, base_calls);
	EXPECT_EQ(&obj[0], kobj_lookup(map, MKDEV(8, 40), &index));
	EXPECT_EQ(40, index);
	kobj_unmap(map, MKDEV(8, 16), 16);
	EXPECT_EQ(&obj[0], kobj_lookup(map, MKDEV(8, 20), &index));
	kobj_unmap(map, MKDEV(8, 0), 256);
}

/* A base probe that "loads a driver": it maps the number, and the lookup
 * tries again and finds it. */
struct kobj_map *probe_map;
struct kobject loaded = { .name = "loaded" };

struct kobject *loader(kovra::dev_t dev, int *index, void *data)
{
	return &loaded;
}

struct kobject *loading_base(kovra::dev_t dev, int *index, void *data)
{
	static int loads;
	if (loads++ == 0)
		EXPECT_EQ(0, kovra::kobj_map(probe_map, dev, 1, nullptr, loader, nullptr, nullptr));
	return nullptr;
}

TEST(MapProbe, BaseProbeThatMapsTheNumberIsFollowed)
{
	static struct mutex lock;
	int index;

	__mutex_init(&lock, "map", nullptr);
	probe_map = kobj_map_init(loading_base, &lock);
	ASSERT_NE(nullptr, probe_map);
	EXPECT_EQ(&loaded, kobj_lookup(probe_map, MKDEV(12, 3), &index));
	EXPECT_EQ(0, index);
	/* Number 0 lies below the base record: nothing covers it. */
	EXPECT_EQ(nullptr, kobj_lookup(probe_map, 0, &index));
}

} // namespace

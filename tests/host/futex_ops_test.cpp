/* The wake-op encoding (operation, shift flag, comparison, two signed
 * 12-bit fields), its arithmetic and comparisons, and the narrowing and
 * widening of 16-bit ids. */
#include <gtest/gtest.h>
#include <kovra/futex.h>
#include <kovra/uid16.h>

using namespace kovra;

namespace {

TEST(FutexOp, DecodesFieldsWithSignedArguments)
{
	struct {
		u32 encoded;
		int op, cmp, oparg, cmparg;
	} cases[] = {
		{ FUTEX_OP(FUTEX_OP_ADD, 1, FUTEX_OP_CMP_GT, 0), FUTEX_OP_ADD, FUTEX_OP_CMP_GT, 1, 0 },
		{ FUTEX_OP(FUTEX_OP_SET, 0x7ff, FUTEX_OP_CMP_EQ, 0x7ff), 0, 0, 2047, 2047 },
		/* 12-bit fields are signed: 0x800 is -2048, 0xfff is -1. */
		{ FUTEX_OP(FUTEX_OP_XOR, 0x800, FUTEX_OP_CMP_LT, 0xfff), FUTEX_OP_XOR, FUTEX_OP_CMP_LT,
		  -2048, -1 },
		/* The shift flag: 1 << operand, the operand taken modulo 32. */
		{ FUTEX_OP(FUTEX_OP_OR | FUTEX_OP_OPARG_SHIFT, 3, FUTEX_OP_CMP_NE, 0), FUTEX_OP_OR,
		  FUTEX_OP_CMP_NE, 8, 0 },
		{ FUTEX_OP(FUTEX_OP_OR | FUTEX_OP_OPARG_SHIFT, 33, FUTEX_OP_CMP_NE, 0), FUTEX_OP_OR,
		  FUTEX_OP_CMP_NE, 2, 0 },
		{ FUTEX_OP(FUTEX_OP_OR | FUTEX_OP_OPARG_SHIFT, 0xfff, FUTEX_OP_CMP_NE, 0), FUTEX_OP_OR,
		  FUTEX_OP_CMP_NE, (int)0x80000000u, 0 },
	};

	for (const auto &c : cases) {
		struct futex_op_fields f = futex_op_decode(c.encoded);

		EXPECT_EQ(f.op, c.op) << std::hex << c.encoded;
		EXPECT_EQ(f.cmp, c.cmp) << std::hex << c.encoded;
		EXPECT_EQ(f.oparg, c.oparg) << std::hex << c.encoded;
		EXPECT_EQ(f.cmparg, c.cmparg) << std::hex << c.encoded;
	}
}

TEST(FutexOp, AppliesEachOperation)
{
	struct {
		int op, oparg;
		u32 old, want;
	} cases[] = {
		{ FUTEX_OP_SET, 5, 0xffffffff, 5 },
		{ FUTEX_OP_ADD, -1, 0, 0xffffffff },
		{ FUTEX_OP_OR, 0x10, 0x01, 0x11 },
		{ FUTEX_OP_ANDN, 0x01, 0x11, 0x10 },
		{ FUTEX_OP_XOR, 0x11, 0x01, 0x10 },
	};

	for (const auto &c : cases) {
		u32 got = 0;

		EXPECT_EQ(futex_op_apply(c.op, c.oparg, c.old, &got), 0);
		EXPECT_EQ(got, c.want) << c.op;
	}
	u32 untouched = 7;

	EXPECT_EQ(futex_op_apply(5, 1, 0, &untouched), -ENOSYS);
	EXPECT_EQ(untouched, 7u);
}

TEST(FutexOp, ComparesSigned)
{
	struct {
		int cmp, oldval, arg, want;
	} cases[] = {
		{ FUTEX_OP_CMP_EQ, 3, 3, 1 }, { FUTEX_OP_CMP_NE, 3, 3, 0 },
		{ FUTEX_OP_CMP_LT, -1, 0, 1 }, { FUTEX_OP_CMP_LE, 0, 0, 1 },
		{ FUTEX_OP_CMP_GT, -1, 0, 0 }, { FUTEX_OP_CMP_GE, 0, -1, 1 },
		{ 6, 0, 0, -ENOSYS }, { 15, 0, 0, -ENOSYS },
	};

	for (const auto &c : cases)
		EXPECT_EQ(futex_op_compare(c.cmp, c.oldval, c.arg), c.want) << c.cmp;
}

TEST(Uid16, WidensMinusOneAndNarrowsToOverflow)
{
	EXPECT_EQ(low2highuid(0xffff), 0xffffffffu);
	EXPECT_EQ(low2highgid(0xffff), 0xffffffffu);
	EXPECT_EQ(low2highuid(0xfffe), 0xfffeu);
	EXPECT_EQ(high2lowuid(70000), 65534);
	EXPECT_EQ(high2lowgid(0x10000), 65534);
	EXPECT_EQ(high2lowuid(0xffff), 0xffff);
	EXPECT_EQ(high2lowuid(1000), 1000);
}

} // namespace

/* The kernel log and the consoles: ring-buffer arithmetic, the intake of
 * messages, continuation lines, renderings, "console=" and registration
 * rules, level filtering, suspension and the deferred paths. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <kovra/console.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/irq_work.h>
#include <kovra/jiffies.h>
#include <kovra/ratelimit.h>
#include <generated/version.h>
#include <kovra/notifier.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include "../../kernel/printk/internal.h"

namespace kovra {
extern u64 host_clock_ns;
extern void (*host_clock_hook)(void);
extern struct task_struct *host_current;
extern struct task_struct host_task_a, host_task_b;
extern int host_debug_locks_off_calls;
extern struct irq_work *host_queued_work;
extern int host_braille_result;
extern int host_braille_unregisters;
extern std::string host_vmcoreinfo;
extern bool host_memblock_fail;
extern char host_init_area[512];
extern int host_warn_count;
int printk_late_init(void);
void host_boot_free_all(void);
extern struct notifier_block *host_cpu_notifier;

namespace {

struct Rec {
	std::string text;
	std::string dict;
	unsigned level, facility, flags;
	u64 ts;
};

std::vector<Rec> records()
{
	std::vector<Rec> out;
	u32 idx = log_first_idx;
	for (u64 seq = log_first_seq; seq < log_next_seq; seq++) {
		struct printk_log *m = log_from_idx(idx);
		out.push_back({ std::string(log_text(m), m->text_len),
				std::string(log_dict(m), m->dict_len), m->level, m->facility, m->flags,
				m->ts_nsec });
		idx = log_next(idx);
	}
	return out;
}

Rec last_record()
{
	auto r = records();
	EXPECT_FALSE(r.empty());
	return r.empty() ? Rec{} : r.back();
}

/* A console that keeps what it is given. */
struct Capture {
	struct console con;
	std::string out;
	std::string setup_options;
	bool setup_called = false;
	int setup_result = 0;
	int match_result = 1;

	Capture(const char *name, short flags = CONSOLE_REPLAY, short index = -1)
	{
		kovra::memset(&con, 0, sizeof(con));
		strncpy(con.name, name, sizeof(con.name) - 1);
		con.write = write;
		con.flags = flags;
		con.index = index;
		con.data = this;
	}
	static Capture *of(struct console *c) { return (Capture *)c->data; }
	static void write(struct console *c, const char *s, unsigned int n) { of(c)->out.append(s, n); }
	static int setup(struct console *c, char *options)
	{
		of(c)->setup_called = true;
		of(c)->setup_options = options ? options : "(null)";
		return of(c)->setup_result;
	}
	static int match(struct console *c, char *name, int idx, char *options)
	{
		return of(c)->match_result;
	}
	static struct tty_driver *device(struct console *c, int *index)
	{
		*index = c->index;
		return (struct tty_driver *)c;
	}
};

bool registered(struct console *c)
{
	struct console *p;
	for_each_console(p)
		if (p == c)
			return true;
	return false;
}

char *const static_log_buf = log_buf;

void possible_cpus(unsigned int n)
{
	cpumask_clear(&__cpu_possible_mask);
	for (unsigned int cpu = 0; cpu < n; cpu++)
		set_cpu_possible(cpu, true);
}

class Printk : public ::testing::Test {
protected:
	void SetUp() override
	{
		reset_log(static_log_buf, __LOG_BUF_LEN);
		console_drivers = nullptr;
		exclusive_console = nullptr;
		early_console = nullptr;
		nr_ext_console_drivers = 0;
		kovra::memset(console_cmdline, 0, sizeof(console_cmdline));
		selected_console = -1;
		preferred_console = -1;
		console_set_on_cmdline = 0;
		console_locked = 0;
		console_suspended = 0;
		console_suspend_enabled = true;
		ignore_loglevel = false;
		keep_bootcon = 0;
		printk_time = true;
		console_loglevel = 7;
		default_message_loglevel = 4;
		new_log_buf_len = 0;
		host_clock_ns = 0;
		host_clock_hook = nullptr;
		host_current = &host_task_a;
		set_cpu_online(0, true);
		possible_cpus(1);
		host_queued_work = nullptr;
		host_braille_result = 0;
		host_memblock_fail = false;
		oops_in_progress = 0;
		nmi_message_lost.set(0);
	}

	void TearDown() override
	{
		if (log_buf != static_log_buf)
			reset_log(static_log_buf, __LOG_BUF_LEN);
		host_boot_free_all();
	}

	static void reset_log(char *buf, u32 len)
	{
		log_buf = buf;
		log_buf_len = len;
		log_first_seq = log_next_seq = 0;
		log_first_idx = log_next_idx = 0;
		clear_seq = clear_idx = 0;
		syslog_seq = syslog_idx = 0;
		syslog_prev = (enum log_flags)0;
		console_seq = console_idx = 0;
		console_prev = (enum log_flags)0;
		kovra::memset(&cont, 0, sizeof(cont));
	}

	static int store(const std::string &text, int level = 6,
			 enum log_flags flags = LOG_NEWLINE)
	{
		return log_store(0, level, flags, 0, nullptr, 0, text.data(), text.size());
	}
};

/* ------------------------------------------------------- ring buffer */

TEST_F(Printk, RecordLayoutAndTimestamp)
{
	host_clock_ns = 5000;
	ASSERT_EQ(log_store(3, 5, LOG_PREFIX | LOG_NEWLINE, 0, "K=v", 3, "hello", 5), 5);
	ASSERT_EQ(log_store(0, 6, LOG_NEWLINE, 777, nullptr, 0, "x", 1), 1);

	struct printk_log *m = log_from_idx(0);
	EXPECT_EQ(m->len, 24); /* 16 + 5 + 3 */
	EXPECT_EQ(m->text_len, 5);
	EXPECT_EQ(m->dict_len, 3);
	EXPECT_EQ(m->facility, 3);
	EXPECT_EQ(m->level, 5);
	EXPECT_EQ(m->flags, LOG_PREFIX | LOG_NEWLINE);
	EXPECT_EQ(m->ts_nsec, 5000u);
	EXPECT_EQ(std::string(log_dict(m), 3), "K=v");

	m = log_from_idx(24);
	EXPECT_EQ(m->len, 20); /* 17 rounded up */
	EXPECT_EQ(m->ts_nsec, 777u);
	EXPECT_EQ(log_text(m)[1], 0) << "padding is zeroed";
	EXPECT_EQ(log_next_seq, 2u);
	EXPECT_EQ(log_next_idx, 44u);
}

TEST_F(Printk, RecordThatWouldReachTheEndWrapsWithMarker)
{
	alignas(8) static char buf[256];
	kovra::memset(buf, 0xaa, sizeof(buf));
	reset_log(buf, sizeof(buf));

	store(std::string(100, 'A')); /* 0..116 */
	store(std::string(100, 'B')); /* 116..232 */
	/* 24 bytes fit exactly up to the end, but the record needs 16 more:
	 * A is dropped and C goes to the start behind a wrap marker. */
	store(std::string(8, 'C'));

	EXPECT_EQ(log_first_seq, 1u);
	EXPECT_EQ(log_first_idx, 116u);
	EXPECT_EQ(((struct printk_log *)(buf + 232))->len, 0) << "wrap marker";
	EXPECT_EQ(log_next_idx, 24u);
	auto r = records();
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].text, std::string(100, 'B'));
	EXPECT_EQ(r[1].text, std::string(8, 'C'));
	EXPECT_EQ(log_from_idx(232), (struct printk_log *)buf);
	EXPECT_EQ(log_next(232), 24u);

	/* A reader at the marker goes on at the start; the clear position
	 * is dragged along with the dropped records. */
	EXPECT_EQ(clear_seq, 1u);
	EXPECT_EQ(clear_idx, 116u);
}

TEST_F(Printk, RecordThatLeavesRoomDoesNotWrap)
{
	alignas(8) static char buf[256];
	reset_log(buf, sizeof(buf));
	store(std::string(100, 'A'));
	store(std::string(100, 'B'));
	EXPECT_EQ(log_next_idx, 232u);
	EXPECT_EQ(log_first_seq, 0u);
}

TEST_F(Printk, FullBufferWithEqualIndicesHasNoFreeSpace)
{
	alignas(8) static char buf[256];
	reset_log(buf, sizeof(buf));
	store(std::string(48, 'A')); /* 0..64 */
	store(std::string(48, 'B')); /* 64..128 */
	store(std::string(48, 'C')); /* 128..192 */
	/* Wrap by hand: the next record would go to the start, so the
	 * buffer holds three records and both indices are 0. */
	kovra::memset(buf + 192, 0, sizeof(struct printk_log));
	log_next_idx = 0;
	ASSERT_EQ(log_first_idx, log_next_idx);

	EXPECT_EQ(log_make_free_space(0), 0);
	EXPECT_EQ(log_first_seq, 1u) << "the oldest record must go first";
	EXPECT_EQ(log_first_idx, 64u);
}

TEST_F(Printk, HugeMessageIsTruncatedToAQuarterOfTheBuffer)
{
	std::string big(200 * 1024, 'z');
	int n = log_store(0, 6, LOG_NEWLINE, 0, "DICT=1", 6, big.data(), big.size());
	EXPECT_EQ(n, 32768 + 11);
	Rec r = last_record();
	EXPECT_EQ(r.text.size(), 32768u + 11);
	EXPECT_EQ(r.text.substr(32768), "<truncated>");
	EXPECT_EQ(r.text.find_first_not_of('z'), 32768u);
	EXPECT_TRUE(r.dict.empty());
}

TEST_F(Printk, RecordLengthNeverOverflowsItsField)
{
	/* With a big buffer a quarter of it exceeds what one record's 16-bit
	 * length can describe: the record is cut to fit. */
	std::vector<char> buf(1 << 20);
	reset_log(buf.data(), buf.size());
	std::string big(70000, 'q');
	int n = store(big);
	ASSERT_GT(n, 0);
	struct printk_log *m = log_from_idx(0);
	EXPECT_EQ(m->text_len, n);
	EXPECT_EQ(m->len % 4, 0);
	EXPECT_EQ(log_next_idx, m->len);
	EXPECT_GE((size_t)m->len, sizeof(struct printk_log) + m->text_len);
	EXPECT_EQ(std::string(log_text(m) + m->text_len - 11, 11), "<truncated>");
	store("after");
	EXPECT_EQ(last_record().text, "after");
	reset_log(static_log_buf, __LOG_BUF_LEN);
}

TEST_F(Printk, ManyRecordsKeepTheRingConsistent)
{
	alignas(8) static char buf[512];
	reset_log(buf, sizeof(buf));
	for (int i = 0; i < 500; i++) {
		std::string t = "msg" + std::to_string(i) + std::string(i % 37, '.');
		ASSERT_EQ(store(t), (int)t.size());
		auto r = records();
		ASSERT_FALSE(r.empty());
		ASSERT_EQ(r.back().text, t);
		ASSERT_EQ(r.size(), log_next_seq - log_first_seq);
		ASSERT_LE(log_next_idx + sizeof(struct printk_log), sizeof(buf));
	}
	EXPECT_EQ(log_next_seq, 500u);
}

/* ------------------------------------------------------------ intake */

struct LevelCase {
	const char *fmt;
	int level;
	const char *text;
	unsigned want_level;
	unsigned want_flags;
};

TEST_F(Printk, LevelPrefixes)
{
	static const LevelCase cases[] = {
		{ "\0013hello\n", LOGLEVEL_DEFAULT, "hello", 3, LOG_PREFIX | LOG_NEWLINE },
		{ "plain\n", LOGLEVEL_DEFAULT, "plain", 4, LOG_NEWLINE },
		{ "\0016\n", LOGLEVEL_DEFAULT, "", 6, LOG_PREFIX | LOG_NEWLINE },
		{ "\001d\0012x\n", LOGLEVEL_DEFAULT, "x", 2, LOG_PREFIX | LOG_NEWLINE },
		{ "\0013\0015first wins\n", LOGLEVEL_DEFAULT, "first wins", 3, LOG_PREFIX | LOG_NEWLINE },
		{ "\0015caller wins\n", 1, "caller wins", 1, LOG_PREFIX | LOG_NEWLINE },
		{ "\001zkept\n", LOGLEVEL_DEFAULT, "\001zkept", 4, LOG_NEWLINE },
		{ "\001", LOGLEVEL_DEFAULT, "\001", 4, 0 },
		{ "no newline", 2, "no newline", 2, 0 },
	};
	for (const auto &c : cases) {
		SetUp();
		printk_emit(0, c.level, nullptr, 0, "%s", c.fmt);
		cont_flush();
		Rec r = last_record();
		EXPECT_EQ(r.text, c.text) << c.fmt;
		EXPECT_EQ(r.level, c.want_level) << c.fmt;
		/* Lines that stayed open were shown on the consoles already. */
		EXPECT_EQ(r.flags & ~LOG_NOCONS, c.want_flags) << c.fmt;
	}
}

TEST_F(Printk, OtherFacilitiesKeepPrefixesAndDictionaryStartsALine)
{
	printk_emit(1, 5, nullptr, 0, "\0013user\n");
	Rec r = last_record();
	EXPECT_EQ(r.text, "\0013user");
	EXPECT_EQ(r.facility, 1u);
	EXPECT_EQ(r.level, 5u);

	printk_emit(0, 6, "SUBSYSTEM=x", 11, "with dict");
	r = last_record();
	EXPECT_EQ(r.text, "with dict");
	EXPECT_EQ(r.dict, "SUBSYSTEM=x");
	EXPECT_EQ(r.flags, LOG_PREFIX | LOG_NEWLINE);
}

TEST_F(Printk, ReturnsStoredLength)
{
	EXPECT_EQ(printk(KERN_INFO "abc %d\n", 42), 6);
	/* The staging line holds 992 bytes: longer output is cut. */
	std::string big(2000, 'x');
	EXPECT_EQ(printk("%s\n", big.c_str()), LOG_LINE_MAX - 1);
}

TEST_F(Printk, RecursionIsReportedByTheNextMessage)
{
	static int depth;
	host_clock_hook = [] {
		if (depth++ == 0) {
			EXPECT_EQ(printk("inner\n"), 0);
		}
	};
	depth = 0;
	printk("outer\n");
	host_clock_hook = nullptr;
	printk("next\n");
	auto r = records();
	ASSERT_EQ(r.size(), 3u);
	EXPECT_EQ(r[0].text, "outer");
	EXPECT_EQ(r[1].text, "BUG: recent printk recursion!");
	EXPECT_EQ(r[1].level, 2u);
	EXPECT_EQ(r[1].flags, LOG_PREFIX | LOG_NEWLINE);
	EXPECT_EQ(r[2].text, "next");
}

TEST_F(Printk, RecursionDuringAnOopsBreaksTheLocks)
{
	static int depth;
	oops_in_progress = 1;
	jiffies = jiffies + 30 * 250 + 1; /* well after any earlier break */
	int before = host_debug_locks_off_calls;
	host_clock_hook = [] {
		if (depth++ == 0)
			printk("inner\n");
	};
	depth = 0;
	printk("outer\n");
	host_clock_hook = nullptr;
	auto r = records();
	/* Both are stored and the ring stays consistent (the outer text
	 * shares the one staging line with the inner message). */
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].text, "inner");
	EXPECT_EQ(r[1].text.size(), 5u);
	EXPECT_EQ(log_next_idx, 2 * 24u);
	EXPECT_EQ(host_debug_locks_off_calls, before + 1);
	EXPECT_FALSE(raw_spin_is_locked(&logbuf_lock));
	oops_in_progress = 0;
}

TEST_F(Printk, LostNmiMessagesAreReported)
{
	nmi_message_lost.set(3);
	EXPECT_EQ(printk("x\n"), (int)strlen("BAD LUCK: lost 3 message(s) from NMI context!") + 1);
	auto r = records();
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].text, "BAD LUCK: lost 3 message(s) from NMI context!");
	EXPECT_EQ(r[0].level, 2u);
	EXPECT_EQ(nmi_message_lost.read(), 0);
}

/* ------------------------------------------------------ continuation */

TEST_F(Printk, ContinuationFromTheSameTaskJoins)
{
	host_clock_ns = 111;
	printk(KERN_INFO "x");
	host_clock_ns = 999;
	printk(KERN_CONT "y\n");
	auto r = records();
	ASSERT_EQ(r.size(), 1u);
	EXPECT_EQ(r[0].text, "xy");
	EXPECT_EQ(r[0].level, 6u);
	EXPECT_EQ(r[0].flags, LOG_PREFIX | LOG_NEWLINE);
	EXPECT_EQ(cont.len, 0u);
}

TEST_F(Printk, ContinuationFromAnotherTaskStartsANewRecord)
{
	printk("x");
	host_current = &host_task_b;
	printk(KERN_CONT "y\n");
	auto r = records();
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].text, "x");
	EXPECT_EQ(r[0].flags, 0u);
	EXPECT_EQ(r[1].text, "y");
	EXPECT_EQ(r[1].flags, LOG_CONT | LOG_NEWLINE);
}

TEST_F(Printk, NewLineClosesThePendingOne)
{
	printk("a");
	printk("b\n");
	auto r = records();
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].text, "a");
	EXPECT_EQ(r[1].text, "b");
}

TEST_F(Printk, EmptyContinuationOnlyFlushes)
{
	printk("a");
	host_current = &host_task_b;
	EXPECT_EQ(printk(KERN_CONT ""), 0);
	auto r = records();
	ASSERT_EQ(r.size(), 1u);
	EXPECT_EQ(r[0].text, "a");
	EXPECT_EQ(cont.len, 0u);
}

TEST_F(Printk, ContinuationBufferLimits)
{
	/* A fragment past 80 % of the buffer is stored at once. */
	std::string big(800, 'b');
	printk("%s", big.c_str());
	EXPECT_EQ(cont.len, 0u);
	EXPECT_EQ(last_record().text, big);

	/* A fragment that would overflow the gathered line becomes a record
	 * of its own after the line. */
	SetUp();
	std::string part(700, 'p');
	printk("%s", part.c_str());
	EXPECT_EQ(cont.len, 700u);
	printk(KERN_CONT "%s", std::string(300, 'q').c_str());
	auto r = records();
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].text, part);
	EXPECT_EQ(r[1].text, std::string(300, 'q'));
}

TEST_F(Printk, ExtendedConsolesDisableGathering)
{
	nr_ext_console_drivers = 1;
	printk("a");
	printk(KERN_CONT "b\n");
	nr_ext_console_drivers = 0;
	auto r = records();
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].text, "a");
	EXPECT_EQ(r[1].text, "b");
}

TEST_F(Printk, PartlyPrintedLineIsFinishedFromTheBuffer)
{
	Capture c("cap");
	register_console(&c.con);
	c.out.clear();

	host_clock_ns = 2000000000;
	printk(KERN_INFO "abc");
	EXPECT_EQ(c.out, "[    2.000000] abc") << "a pending line reaches the consoles at once";
	EXPECT_EQ(cont.cons, 3u);

	host_clock_ns = 3000000000;
	printk(KERN_CONT "def\n");
	EXPECT_EQ(c.out, "[    2.000000] abcdef\n");

	Rec r = last_record();
	EXPECT_EQ(r.text, "abcdef");
	EXPECT_EQ(r.ts, 2000000000u) << "the line keeps its first fragment's time";
	EXPECT_EQ(r.flags & LOG_NOCONS, 0u) << "cleared once the consoles skipped it";
	EXPECT_EQ(cont.len, 0u);

	printk("next\n");
	EXPECT_EQ(c.out, "[    2.000000] abcdef\n[    3.000000] next\n");
	unregister_console(&c.con);
}

/* --------------------------------------------------------- rendering */

TEST_F(Printk, TextRenderingSplitsLinesWithPrefixes)
{
	host_clock_ns = 1234567891011ULL;
	log_store(1, 6, LOG_NEWLINE, 0, nullptr, 0, "a\nb", 3);
	struct printk_log *m = log_from_idx(0);
	char buf[256];

	size_t n = msg_print_text(m, (enum log_flags)0, false, buf, sizeof(buf));
	EXPECT_EQ(std::string(buf, n), "[ 1234.567891] a\n[ 1234.567891] b\n");
	EXPECT_EQ(msg_print_text(m, (enum log_flags)0, false, nullptr, 0), n);

	n = msg_print_text(m, (enum log_flags)0, true, buf, sizeof(buf));
	EXPECT_EQ(std::string(buf, n), "<14>[ 1234.567891] a\n<14>[ 1234.567891] b\n");
	EXPECT_EQ(msg_print_text(m, (enum log_flags)0, true, nullptr, 0), n);

	printk_time = false;
	n = msg_print_text(m, (enum log_flags)0, true, buf, sizeof(buf));
	EXPECT_EQ(std::string(buf, n), "<14>a\n<14>b\n");
}

TEST_F(Printk, TextRenderingWritesWholeLinesOnly)
{
	printk_time = false;
	log_store(0, 6, LOG_NEWLINE, 0, nullptr, 0, "abc\ndef", 7);
	struct printk_log *m = log_from_idx(0);
	char buf[16];
	kovra::memset(buf, '#', sizeof(buf));
	/* "abc\n" needs 4 bytes plus one that is never filled. */
	EXPECT_EQ(msg_print_text(m, (enum log_flags)0, false, buf, 4), 0u);
	EXPECT_EQ(msg_print_text(m, (enum log_flags)0, false, buf, 5), 4u);
	EXPECT_EQ(msg_print_text(m, (enum log_flags)0, false, buf, 8), 4u);
	EXPECT_EQ(msg_print_text(m, (enum log_flags)0, false, buf, 9), 8u);
	EXPECT_EQ(buf[8], '#');
}

TEST_F(Printk, ContinuationRecordsShareTheLine)
{
	printk_time = false;
	char buf[64];
	log_store(0, 6, LOG_CONT, 0, nullptr, 0, "frag", 4);
	struct printk_log *m = log_from_idx(0);
	/* After an open continuation: no prefix, and no newline as the
	 * record does not end the line. */
	printk_time = true;
	size_t n = msg_print_text(m, LOG_CONT, false, buf, sizeof(buf));
	EXPECT_EQ(std::string(buf, n), "frag");
	n = msg_print_text(m, (enum log_flags)0, false, buf, sizeof(buf));
	EXPECT_EQ(std::string(buf, n), "[    0.000000] frag");
	/* Without a level prefix it stays on the line of a continuation. */
	n = msg_print_text(m, LOG_CONT | LOG_NEWLINE, false, buf, sizeof(buf));
	EXPECT_EQ(std::string(buf, n), "frag");
	log_store(0, 6, LOG_CONT | LOG_PREFIX | LOG_NEWLINE, 0, nullptr, 0, "own", 3);
	n = msg_print_text(log_from_idx(m->len), LOG_CONT | LOG_NEWLINE, false, buf, sizeof(buf));
	EXPECT_EQ(std::string(buf, n), "[    0.000000] own\n");
}

TEST_F(Printk, PrefixLengthMatchesForEveryPrefixWidth)
{
	char buf[64];
	for (int fac : { 0, 1, 12, 255 }) {
		for (int lvl : { 0, 7 }) {
			struct printk_log m = {};
			m.facility = fac;
			m.level = lvl;
			m.ts_nsec = 123456789012345ULL;
			size_t n = print_prefix(&m, true, buf);
			EXPECT_EQ(print_prefix(&m, true, nullptr), n) << fac << " " << lvl;
			EXPECT_EQ(std::string(buf, n).find('<'), 0u);
		}
	}
}

TEST_F(Printk, ExtendedRendering)
{
	host_clock_ns = 5000123;
	log_store(3, 4, LOG_CONT, 0, "A=1\0B=\t\\", 8, "t\x01\\\xff~", 5);
	struct printk_log *m = log_from_idx(0);
	char buf[128];

	size_t n = msg_print_ext_header(buf, sizeof(buf), m, 42, (enum log_flags)0);
	EXPECT_EQ(std::string(buf, n), "28,42,5000,c;");
	n = msg_print_ext_header(buf, sizeof(buf), m, 42, LOG_CONT);
	EXPECT_EQ(std::string(buf, n), "28,42,5000,+;");
	log_store(0, 6, LOG_NEWLINE, 0, nullptr, 0, "n", 1);
	n = msg_print_ext_header(buf, sizeof(buf), log_from_idx(m->len), 43, LOG_CONT);
	EXPECT_EQ(std::string(buf, n), "6,43,5000,-;");

	n = msg_print_ext_body(buf, sizeof(buf), log_dict(m), m->dict_len, log_text(m), m->text_len);
	EXPECT_EQ(std::string(buf, n), "t\\x01\\x5c\\xff~\n A=1\n B=\\x09\\x5c\n");

	/* Output that does not fit is dropped, never overrun. */
	for (size_t size = 0; size < 20; size++) {
		std::vector<char> small(size + 1, '#');
		size_t k = msg_print_ext_body(small.data(), size, log_dict(m), m->dict_len,
					      log_text(m), m->text_len);
		EXPECT_LE(k, size);
		EXPECT_EQ(small[size], '#');
	}
}

/* -------------------------------------------------------- console= */

struct CmdlineCase {
	const char *value;
	const char *name;
	int index;
	const char *options;
	const char *brl;
	int selected;
};

TEST_F(Printk, ConsoleOption)
{
	static const CmdlineCase cases[] = {
		{ "ttyS1,115200", "ttyS", 1, "115200", nullptr, 0 },
		{ "1,9600n8", "ttyS", 1, "9600n8", nullptr, 0 },
		{ "tty0", "tty", 0, nullptr, nullptr, 0 },
		{ "hvc", "hvc", 0, nullptr, nullptr, 0 },
		{ "lp12", "lp", 12, nullptr, nullptr, 0 },
		{ "brl,ttyS0", "ttyS", 0, nullptr, "", -1 },
		{ "brl=ba,ttyS2,9600", "ttyS", 2, "9600", "ba", -1 },
		{ "averyveryverylongname3", "averyveryverylo", 0, nullptr, nullptr, 0 },
	};
	for (const auto &c : cases) {
		SetUp();
		char v[64];
		strcpy(v, c.value);
		EXPECT_EQ(console_setup(v), 1);
		EXPECT_STREQ(console_cmdline[0].name, c.name) << c.value;
		EXPECT_EQ(console_cmdline[0].index, c.index) << c.value;
		if (c.options) {
			EXPECT_STREQ(console_cmdline[0].options, c.options) << c.value;
		} else {
			EXPECT_EQ(console_cmdline[0].options, nullptr) << c.value;
		}
		if (c.brl) {
			EXPECT_STREQ(console_cmdline[0].brl_options, c.brl) << c.value;
		} else {
			EXPECT_EQ(console_cmdline[0].brl_options, nullptr) << c.value;
		}
		EXPECT_EQ(selected_console, c.selected) << c.value;
		EXPECT_EQ(console_set_on_cmdline, 1);
	}
}

TEST_F(Printk, ConsoleOptionBrailleWithoutPort)
{
	char v[] = "brl=abc";
	EXPECT_EQ(console_setup(v), 1);
	EXPECT_EQ(console_cmdline[0].name[0], 0);
	EXPECT_EQ(console_set_on_cmdline, 0);
	EXPECT_EQ(last_record().text, "braille: need port name after brl=");
	EXPECT_EQ(last_record().level, 3u);
}

TEST_F(Printk, ConsoleOptionsAccumulate)
{
	char a[] = "ttyS0", b[] = "tty0", c[] = "ttyS0";
	console_setup(a);
	console_setup(b);
	EXPECT_EQ(selected_console, 1) << "the last one given is preferred";
	console_setup(c);
	EXPECT_EQ(selected_console, 0) << "a repeated entry is preferred again, not added";
	EXPECT_EQ(console_cmdline[2].name[0], 0);

	/* Eight entries at most; the extra ones are ignored. */
	char names[8][16];
	for (int i = 0; i < 8; i++) {
		snprintf(names[i], sizeof(names[i]), "c%d", i + 10);
		EXPECT_EQ(add_preferred_console(names[i], i, nullptr), i < 6 ? 0 : -E2BIG) << i;
	}
	EXPECT_STREQ(console_cmdline[7].name, "c15");
	EXPECT_EQ(console_cmdline[7].index, 5);
	EXPECT_EQ(selected_console, 7);
}

/* ---------------------------------------------------- registration */

TEST_F(Printk, FirstConsoleWithoutCommandLineReplaysTheLog)
{
	printk(KERN_INFO "early one\n");
	printk(KERN_INFO "early two\n");
	Capture c("cap");
	register_console(&c.con);
	EXPECT_TRUE(registered(&c.con));
	EXPECT_EQ(c.con.index, 0);
	EXPECT_EQ(c.con.flags & (CONSOLE_ENABLED | CONSOLE_PRIMARY), CONSOLE_ENABLED);
	EXPECT_EQ(c.out, "[    0.000000] early one\n[    0.000000] early two\n"
			 "[    0.000000] console [cap0] enabled\n");
	EXPECT_EQ(unregister_console(&c.con), 0);
	EXPECT_FALSE(registered(&c.con));
	EXPECT_EQ(c.con.flags & CONSOLE_ENABLED, 0);
	EXPECT_EQ(unregister_console(&c.con), 1);
}

TEST_F(Printk, CommandLineConsoleGetsIndexOptionsAndExclusiveReplay)
{
	Capture other("other", 0);
	register_console(&other.con);
	char v[] = "ttyS1,115200";
	console_setup(v);
	printk(KERN_INFO "before\n");
	other.out.clear();

	Capture serial("ttyS");
	serial.con.setup = Capture::setup;
	serial.con.device = Capture::device;
	register_console(&serial.con);

	EXPECT_TRUE(serial.setup_called);
	EXPECT_EQ(serial.setup_options, "115200");
	EXPECT_EQ(serial.con.index, 1);
	EXPECT_EQ(serial.con.flags & (CONSOLE_ENABLED | CONSOLE_PRIMARY),
		  CONSOLE_ENABLED | CONSOLE_PRIMARY);
	EXPECT_EQ(console_drivers, &serial.con) << "the primary console heads the list";
	EXPECT_EQ(other.con.flags & CONSOLE_PRIMARY, 0);
	EXPECT_NE(serial.out.find("before\n"), std::string::npos) << "whole log replayed";
	EXPECT_NE(serial.out.find("console [other0] enabled"), std::string::npos);
	EXPECT_EQ(other.out, "[    0.000000] console [ttyS1] enabled\n") << "replay to the new console only";
	EXPECT_EQ(preferred_console, 0);

	int idx = -1;
	EXPECT_EQ(console_device(&idx), (struct tty_driver *)&serial.con);
	EXPECT_EQ(idx, 1);

	/* The primary role passes to the new head. */
	unregister_console(&serial.con);
	EXPECT_NE(other.con.flags & CONSOLE_PRIMARY, 0);
	unregister_console(&other.con);
}

TEST_F(Printk, LastCommandLineConsoleBecomesPrimary)
{
	char a[] = "ttyS0", b[] = "tty0";
	console_setup(a);
	console_setup(b);
	Capture vt("tty");
	Capture serial("ttyS");
	register_console(&vt.con);
	register_console(&serial.con);
	EXPECT_NE(vt.con.flags & CONSOLE_PRIMARY, 0);
	EXPECT_EQ(serial.con.flags & CONSOLE_PRIMARY, 0);
	EXPECT_NE(serial.con.flags & CONSOLE_ENABLED, 0);
	EXPECT_EQ(console_drivers, &vt.con);
	EXPECT_EQ(vt.con.next, &serial.con);

	/* A later non-primary console goes second, not to the head. */
	Capture third("third");
	third.con.match = Capture::match;
	third.match_result = 0;
	register_console(&third.con);
	EXPECT_EQ(console_drivers, &vt.con);
	EXPECT_EQ(vt.con.next, &third.con);
	unregister_console(&third.con);
	unregister_console(&serial.con);
	unregister_console(&vt.con);
}

TEST_F(Printk, UnmatchedOrRefusingConsolesStayUnregistered)
{
	char a[] = "ttyS0,9600";
	console_setup(a);
	Capture nomatch("lp");
	register_console(&nomatch.con);
	EXPECT_FALSE(registered(&nomatch.con));

	Capture wrongidx("ttyS", CONSOLE_REPLAY, 3);
	register_console(&wrongidx.con);
	EXPECT_FALSE(registered(&wrongidx.con));

	Capture refuse("ttyS");
	refuse.con.setup = Capture::setup;
	refuse.setup_result = -1;
	register_console(&refuse.con);
	EXPECT_TRUE(refuse.setup_called);
	EXPECT_FALSE(registered(&refuse.con));
}

TEST_F(Printk, BootConsoleIsReplacedByTheRealOne)
{
	Capture boot("boot", CONSOLE_REPLAY | CONSOLE_BOOT);
	register_console(&boot.con);
	printk(KERN_INFO "booting\n");
	char v[] = "ttyS0";
	console_setup(v);

	Capture real("ttyS");
	register_console(&real.con);
	EXPECT_EQ(real.out.find("booting"), std::string::npos) << "no replay after a boot console";
	EXPECT_EQ(real.out, "[    0.000000] console [ttyS0] enabled\n"
			    "[    0.000000] bootconsole [boot0] disabled\n");
	/* The boot console usually drives the same hardware: it is gone
	 * before the hand-over is announced, so no line shows twice. */
	EXPECT_NE(boot.out.find("booting\n"), std::string::npos);
	EXPECT_EQ(boot.out.find("console [ttyS0] enabled\n"), std::string::npos);
	EXPECT_EQ(boot.out.find("bootconsole [boot0] disabled\n"), std::string::npos);
	EXPECT_FALSE(registered(&boot.con));
	EXPECT_EQ(console_drivers, &real.con);

	Capture late("late", CONSOLE_BOOT);
	register_console(&late.con);
	EXPECT_FALSE(registered(&late.con));
	EXPECT_EQ(last_record().text, "Too late to register bootconsole late-1");
	unregister_console(&real.con);
}

TEST_F(Printk, KeepBootconKeepsTheBootConsole)
{
	keep_bootcon = 1;
	Capture boot("boot", CONSOLE_REPLAY | CONSOLE_BOOT);
	register_console(&boot.con);
	char v[] = "ttyS0";
	console_setup(v);
	Capture real("ttyS");
	register_console(&real.con);
	EXPECT_TRUE(registered(&boot.con));
	EXPECT_TRUE(registered(&real.con));
	unregister_console(&real.con);
	unregister_console(&boot.con);
}

TEST_F(Printk, RegisteringTwiceWarnsAndChangesNothing)
{
	Capture c("cap");
	register_console(&c.con);
	int warns = host_warn_count;
	struct console *next = c.con.next;
	register_console(&c.con);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(console_drivers, &c.con);
	EXPECT_EQ(c.con.next, next);
	unregister_console(&c.con);
}

TEST_F(Printk, BrailleEntries)
{
	char v[] = "brl,ttyS0";
	console_setup(v);
	host_braille_result = -ENODEV;
	Capture refused("ttyS");
	register_console(&refused.con);
	EXPECT_FALSE(registered(&refused.con));

	host_braille_result = 0;
	Capture attached("ttyS");
	register_console(&attached.con);
	EXPECT_TRUE(registered(&attached.con));
	EXPECT_NE(attached.con.flags & CONSOLE_BRAILLE, 0);
	int before = host_braille_unregisters;
	EXPECT_EQ(unregister_console(&attached.con), 0);
	EXPECT_EQ(host_braille_unregisters, before + 1);
	EXPECT_FALSE(registered(&attached.con)) << "detached from braille and unlinked";
}

TEST_F(Printk, ExtendedConsoleGetsMachineReadableRecords)
{
	Capture text("text", 0);
	register_console(&text.con);
	Capture ext("ext", CONSOLE_EXTENDED);
	ext.con.match = Capture::match;
	register_console(&ext.con);
	EXPECT_EQ(nr_ext_console_drivers, 1);
	EXPECT_EQ(last_record().text,
		  "console [ext0] enabled");
	ext.out.clear();
	text.out.clear();
	u64 seq = log_next_seq;
	printk(KERN_ERR "e\\x\n");
	EXPECT_EQ(ext.out, "3," + std::to_string(seq) + ",0,-;e\\x5cx\n");
	EXPECT_EQ(text.out, "[    0.000000] e\\x\n");
	unregister_console(&ext.con);
	EXPECT_EQ(nr_ext_console_drivers, 0);
	unregister_console(&text.con);
}

/* ------------------------------------------------ levels and output */

TEST_F(Printk, LevelFiltering)
{
	Capture c("cap", 0);
	register_console(&c.con);
	for (int console_level : { 1, 4, 7, 8 }) {
		for (int level = 0; level < 8; level++) {
			for (bool ignore : { false, true }) {
				console_loglevel = console_level;
				ignore_loglevel = ignore;
				c.out.clear();
				printk("\001%dmsg\n", level);
				bool shown = ignore || level < console_level;
				EXPECT_EQ(!c.out.empty(), shown)
					<< "level " << level << " console " << console_level << " ignore " << ignore;
			}
		}
	}
	ignore_loglevel = false;
	console_loglevel = 7;
	unregister_console(&c.con);
}

TEST_F(Printk, SuppressedRecordsArePrintedByALaterReplay)
{
	printk(KERN_DEBUG "quiet\n");
	Capture c("cap", 0);
	register_console(&c.con);
	EXPECT_EQ(c.out.find("quiet"), std::string::npos);
	ignore_loglevel = true;
	Capture r("replay", CONSOLE_REPLAY);
	register_console(&r.con);
	EXPECT_NE(r.out.find("quiet"), std::string::npos);
	unregister_console(&r.con);
	unregister_console(&c.con);
}

TEST_F(Printk, SuspendedConsolesCatchUpOnResume)
{
	Capture c("cap", 0);
	register_console(&c.con);
	suspend_console();
	EXPECT_NE(c.out.find("Suspending console(s) (use no_console_suspend to debug)\n"),
		  std::string::npos);
	c.out.clear();
	printk("while asleep\n");
	EXPECT_EQ(c.out, "");
	EXPECT_EQ(console_trylock(), 0);
	resume_console();
	EXPECT_EQ(c.out, "[    0.000000] while asleep\n");

	console_suspend_enabled = false;
	suspend_console();
	printk("awake\n");
	EXPECT_NE(c.out.find("awake"), std::string::npos);
	unregister_console(&c.con);
}

TEST_F(Printk, OverwrittenRecordsAreAnnounced)
{
	alignas(8) static char buf[512];
	reset_log(buf, sizeof(buf));
	Capture c("cap", 0);
	register_console(&c.con);
	suspend_console();
	for (int i = 0; i < 40; i++)
		printk("record %02d\n", i);
	u64 lost = log_first_seq - console_seq;
	ASSERT_GT(lost, 0u);
	c.out.clear();
	resume_console();
	std::string want = "** " + std::to_string(lost) + " printk messages dropped ** ";
	EXPECT_EQ(c.out.substr(0, want.size()), want);
	EXPECT_NE(c.out.find("record 39\n"), std::string::npos);
	unregister_console(&c.con);
}

TEST_F(Printk, OfflineCpuOnlyUsesAnyCpuConsoles)
{
	Capture normal("normal", 0);
	Capture any("any", CONSOLE_ANY_CPU);
	any.con.match = Capture::match;
	register_console(&normal.con);
	register_console(&any.con);
	normal.out.clear();
	any.out.clear();

	set_cpu_online(0, false);
	printk("offline\n");
	set_cpu_online(0, true);
	EXPECT_EQ(normal.out, "");
	EXPECT_EQ(any.out, "[    0.000000] offline\n");

	/* Without such a console the records wait for an online CPU. */
	unregister_console(&any.con);
	set_cpu_online(0, false);
	printk("held\n");
	EXPECT_EQ(normal.out.find("held"), std::string::npos);
	set_cpu_online(0, true);
	printk("online\n");
	EXPECT_NE(normal.out.find("held\n"), std::string::npos);
	EXPECT_NE(normal.out.find("online\n"), std::string::npos);
	unregister_console(&normal.con);
}

TEST_F(Printk, CpuComingOnlinePrintsHeldRecords)
{
	Capture c("cap", 0);
	register_console(&c.con);
	set_cpu_online(0, false);
	printk("held\n");
	set_cpu_online(0, true);
	EXPECT_EQ(c.out.find("held"), std::string::npos);

	host_cpu_notifier = nullptr;
	printk_late_init();
	ASSERT_NE(host_cpu_notifier, nullptr);
	EXPECT_EQ(host_cpu_notifier->priority, 0);
	/* Other events leave the records where they are. */
	EXPECT_EQ(host_cpu_notifier->notifier_call(host_cpu_notifier, 0x0003, nullptr), NOTIFY_OK);
	EXPECT_EQ(c.out.find("held"), std::string::npos);
	for (unsigned long action : { 0x0002UL, 0x0004UL, 0x0006UL, 0x0007UL }) {
		set_cpu_online(0, false);
		printk("held %lu\n", action);
		set_cpu_online(0, true);
		EXPECT_EQ(host_cpu_notifier->notifier_call(host_cpu_notifier, action, nullptr), NOTIFY_OK);
		EXPECT_NE(c.out.find("held " + std::to_string(action) + "\n"), std::string::npos) << action;
	}
	unregister_console(&c.con);
}

TEST_F(Printk, DeferredMessagesWaitForTheWork)
{
	Capture c("cap", 0);
	register_console(&c.con);
	c.out.clear();
	printk_deferred(KERN_WARNING "from the scheduler\n");
	EXPECT_EQ(c.out, "");
	EXPECT_EQ(last_record().text, "from the scheduler");
	EXPECT_EQ(last_record().level, 4u);
	ASSERT_NE(host_queued_work, nullptr);
	EXPECT_EQ(host_queued_work->flags, IRQ_WORK_LAZY);
	host_queued_work->func(host_queued_work);
	EXPECT_EQ(c.out, "[    0.000000] from the scheduler\n");
	unregister_console(&c.con);
}

TEST_F(Printk, ConsoleStopAndStart)
{
	Capture c("cap", 0);
	register_console(&c.con);
	console_stop(&c.con);
	c.out.clear();
	printk("stopped\n");
	EXPECT_EQ(c.out, "");
	console_start(&c.con);
	printk("started\n");
	EXPECT_EQ(c.out, "[    0.000000] started\n") << "records of a stopped console are not kept";
	unregister_console(&c.con);
}

TEST_F(Printk, UnblankCallsEnabledConsoles)
{
	static int unblanks;
	Capture c("cap", 0);
	c.con.unblank = [] { unblanks++; };
	register_console(&c.con);
	unblanks = 0;
	console_unblank();
	EXPECT_EQ(unblanks, 1);
	/* During an oops a held lock is not waited for. */
	oops_in_progress = 1;
	console_lock();
	console_unblank();
	EXPECT_EQ(unblanks, 1);
	console_unlock();
	oops_in_progress = 0;
	unregister_console(&c.con);
}

TEST_F(Printk, EarlyPrintkWritesToTheEarlyConsole)
{
	early_printk("nothing yet %d\n", 1);
	Capture c("early", 0);
	early_console = &c.con;
	early_printk("value %d\n", 42);
	EXPECT_EQ(c.out, "value 42\n");
	early_console = nullptr;
	EXPECT_TRUE(records().empty()) << "early_printk bypasses the log";
}

/* ------------------------------------------------- buffer sizing */

TEST_F(Printk, LogBufLenOption)
{
	struct Case {
		const char *value;
		u32 pending;
	} cases[] = {
		{ "100k", 0 }, { "128K", 0 }, { "0", 0 }, { "1M", 1 << 20 },
		{ "300k", 512 * 1024 }, { "8G", 0 }, { "junk", 0 },
	};
	for (const auto &c : cases) {
		new_log_buf_len = 0;
		char v[16];
		strcpy(v, c.value);
		EXPECT_EQ(log_buf_len_setup(v), 0);
		EXPECT_EQ(new_log_buf_len, c.pending) << c.value;
	}
	EXPECT_EQ(log_buf_len_setup(nullptr), 0);
}

TEST_F(Printk, SetupLogBufMovesTheLog)
{
	printk("kept across the move\n");
	char v[] = "1M";
	log_buf_len_setup(v);
	setup_log_buf(1);
	EXPECT_NE(log_buf, static_log_buf);
	EXPECT_EQ(log_buf_len, 1u << 20);
	EXPECT_EQ(new_log_buf_len, 0u);
	auto r = records();
	ASSERT_GE(r.size(), 3u);
	EXPECT_EQ(r[0].text, "kept across the move");
	EXPECT_EQ(r[1].text, "log_buf_len: 1048576 bytes");
	EXPECT_EQ(r[2].text.find("early log buf free: "), 0u);

	/* Moved once: the second call changes nothing. */
	char *moved = log_buf;
	setup_log_buf(0);
	EXPECT_EQ(log_buf, moved);
}

TEST_F(Printk, SetupLogBufPerCpuShare)
{
	possible_cpus(64);
	setup_log_buf(0);
	EXPECT_EQ(log_buf_len, 512u * 1024) << "128 KiB + 63 * 4 KiB, rounded up";
	auto r = records();
	ASSERT_GE(r.size(), 4u);
	EXPECT_EQ(r[0].text, "log_buf_len individual max cpu contribution: 4096 bytes");
	EXPECT_EQ(r[1].text, "log_buf_len total cpu_extra contributions: 258048 bytes");
	EXPECT_EQ(r[2].text, "log_buf_len min size: 131072 bytes");

	/* Few CPUs: not worth a move. */
	TearDown();
	SetUp();
	possible_cpus(8);
	setup_log_buf(0);
	EXPECT_EQ(log_buf, static_log_buf);
}

TEST_F(Printk, SetupLogBufKeepsTheStaticBufferOnFailure)
{
	host_memblock_fail = true;
	char v[] = "1M";
	log_buf_len_setup(v);
	setup_log_buf(0);
	EXPECT_EQ(log_buf, static_log_buf);
	EXPECT_EQ(last_record().text, "log_buf_len: 1048576 bytes not available");
	EXPECT_EQ(last_record().level, 3u);
}

TEST_F(Printk, CrashDumpDescription)
{
	host_vmcoreinfo.clear();
	log_buf_kexec_setup();
	EXPECT_NE(host_vmcoreinfo.find("SIZE(printk_log)=16\n"), std::string::npos);
	EXPECT_NE(host_vmcoreinfo.find("OFFSET(printk_log.ts_nsec)=0\n"), std::string::npos);
	EXPECT_NE(host_vmcoreinfo.find("OFFSET(printk_log.len)=8\n"), std::string::npos);
	EXPECT_NE(host_vmcoreinfo.find("OFFSET(printk_log.text_len)=10\n"), std::string::npos);
	EXPECT_NE(host_vmcoreinfo.find("OFFSET(printk_log.dict_len)=12\n"), std::string::npos);
	char sym[64];
	snprintf(sym, sizeof(sym), "SYMBOL(log_buf)=%lx\n", (unsigned long)&log_buf);
	EXPECT_EQ(host_vmcoreinfo.find(sym), 0u);
}

/* ----------------------------------------------------------- misc */

TEST_F(Printk, LateInitDropsBootConsolesInStartupMemory)
{
	struct console *in_init = (struct console *)host_init_area;
	kovra::memset(in_init, 0, sizeof(*in_init));
	strcpy(in_init->name, "initboot");
	in_init->flags = CONSOLE_BOOT;
	in_init->index = -1;
	in_init->write = Capture::write;
	Capture dummy("x");
	in_init->data = &dummy;
	Capture boot("boot", CONSOLE_BOOT);
	register_console(in_init);
	register_console(&boot.con);
	ASSERT_TRUE(registered(in_init));

	keep_bootcon = 1;
	printk_late_init();
	EXPECT_TRUE(registered(in_init));
	keep_bootcon = 0;
	printk_late_init();
	EXPECT_FALSE(registered(in_init));
	EXPECT_TRUE(registered(&boot.con));
	unregister_console(&boot.con);
}

TEST_F(Printk, TimedRatelimit)
{
	unsigned long last = 0;
	jiffies = 1000;
	EXPECT_TRUE(printk_timed_ratelimit(&last, 100));
	EXPECT_EQ(last, 1000u);
	jiffies = 1025; /* exactly 100 ms */
	EXPECT_FALSE(printk_timed_ratelimit(&last, 100));
	jiffies = 1026;
	EXPECT_TRUE(printk_timed_ratelimit(&last, 100));
	jiffies = 0;
}

TEST_F(Printk, SharedRatelimitLetsTenThroughEveryFiveSeconds)
{
	jiffies = 5000;
	printk_ratelimit_state.begin = 0;
	printk_ratelimit_state.printed = 0;
	printk_ratelimit_state.missed = 0;
	int passed = 0;
	for (int i = 0; i < 15; i++)
		passed += __printk_ratelimit("test") != 0;
	EXPECT_EQ(passed, 10);
	jiffies = 5000 + 5 * HZ - 1;
	EXPECT_EQ(__printk_ratelimit("test"), 0);
	jiffies = 5000 + 5 * HZ + 1;
	EXPECT_NE(__printk_ratelimit("test"), 0);
	jiffies = 0;
}

TEST_F(Printk, DumpHeaderNamesCpuTaskReleaseAndVersion)
{
	show_regs_print_info(KERN_DEFAULT);
	auto r = records();
	ASSERT_GE(r.size(), 2u);
	const std::string head = r[r.size() - 2].text;
	EXPECT_EQ(head.rfind("CPU: 0 PID: 0 Comm: swapper/0 Not tainted " KOVRA_RELEASE " #1", 0), 0u)
		<< head;
	EXPECT_EQ(head.find("SMP"), std::string::npos) << head;
	EXPECT_EQ(r.back().text.rfind("task: ", 0), 0u) << r.back().text;
	EXPECT_NE(r.back().text.find(" task.stack: "), std::string::npos);
}

TEST_F(Printk, PrintkGoesThroughThisCpusRoutine)
{
	static std::string seen;
	printk_func = [](const char *fmt, va_list args) -> int {
		seen = fmt;
		return 7;
	};
	EXPECT_EQ(printk("via %s\n", "hook"), 7);
	EXPECT_EQ(seen, "via %s\n");
	printk_func = vprintk_default;
	EXPECT_TRUE(records().empty());
}

TEST_F(Printk, DumpStackArchDesc)
{
	dump_stack_set_arch_desc("%s %s", "QEMU", std::string(200, 'x').c_str());
	EXPECT_EQ(strlen(dump_stack_arch_desc_str), 127u);
	EXPECT_EQ(std::string(dump_stack_arch_desc_str, 5), "QEMU ");
}

} // namespace
} // namespace kovra

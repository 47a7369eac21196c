/* libFuzzer target for the text parsers: integer parsing (strict and
 * lenient, cross-checked), sscanf with fuzzed input and format, option
 * values, pattern tables, wildcards and globs, argument vectors, escaping
 * (checked by a round trip), and the command-line passes of start-up (the
 * word splitter, early options, parameters, init arguments and
 * environment).  AddressSanitizer and UBSan report any read or write
 * outside the buffers handed in. */
#include <string>
#include <vector>
#include <kovra/kstrtox.h>
#include <kovra/sprintf.h>
#include <kovra/cmdline.h>
#include <kovra/parser.h>
#include <kovra/glob.h>
#include <kovra/string_helpers.h>
#include <kovra/gfp.h>
#include <kovra/slab.h>
#include <kovra/bootargs.h>
#include <kovra/moduleparam.h>
#include <kovra/err.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace kovra {
/* What the start-up passes use of the rest of the kernel. */
int console_printk[4] = { 7, 4, 1, 7 };
char boot_command_line[2048];
extern std::string host_log;
extern bool host_slab_available;
void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal)
{
	return calloc(1, size);
}

/* Parameters of each kind that takes text, so that values reach the
 * conversions too. */
static int fz_int;
module_param(fz_int, int, 0644);
static bool fz_bool;
module_param(fz_bool, bool, 0644);
static char *fz_charp;
module_param(fz_charp, charp, 0644);
static char fz_str[8];
module_param_string(fz_str, fz_str, sizeof(fz_str), 0644);
static int fz_arr[3];
static unsigned int fz_arr_num;
module_param_array(fz_arr, int, &fz_arr_num, 0644);
} // namespace kovra

using namespace kovra;

namespace {

void check(bool ok)
{
	if (!ok)
		abort();
}

void fuzz_integers(const char *s, unsigned int sel)
{
	unsigned int base = sel % 18 == 1 ? 0 : sel % 18; /* 0 and 2..17 */
	u64 u = 0;
	if (kstrtoull(s, base, &u) == 0) {
		/* The lenient reader agrees, and only a newline is left over. */
		const char *p = s[0] == '+' ? s + 1 : s;
		char *end;
		check(simple_strtoull(p, &end, base) == u);
		check(*end == '\0' || (end[0] == '\n' && end[1] == '\0'));
	}
	s64 l;
	int i;
	u8 b8;
	s16 s16v;
	bool bv;
	(void)kstrtoll(s, base, &l);
	(void)kstrtoint(s, base, &i);
	(void)kstrtou8(s, base, &b8);
	(void)kstrtos16(s, base, &s16v);
	(void)kstrtobool(s, &bv);
	char *end;
	(void)simple_strtol(s, &end, base);
	check(end >= s && end <= s + strlen(s));
}

void fuzz_sscanf(const char *input, const char *fmt)
{
	/* Every argument gets a buffer larger than any field the input can
	 * fill, so only a fault of the scanner itself can overflow. */
	size_t room = strlen(input) + 16;
	size_t directives = 0;
	for (const char *p = fmt; *p; p++)
		directives += *p == '%';
	if (directives > 12)
		return;
	std::vector<std::vector<char>> bufs(12, std::vector<char>(room, 0));
	kovra::sscanf(input, fmt, bufs[0].data(), bufs[1].data(), bufs[2].data(), bufs[3].data(),
		      bufs[4].data(), bufs[5].data(), bufs[6].data(), bufs[7].data(), bufs[8].data(),
		      bufs[9].data(), bufs[10].data(), bufs[11].data());
}

void fuzz_options(const char *s, unsigned int sel)
{
	char *end;
	(void)memparse(s, &end);
	check(end >= s && end <= s + strlen(s));

	int nints = (int)(sel % 20);
	std::vector<int> ints(nints > 0 ? nints : 1, 0);
	char *stop = get_options(s, nints, ints.data());
	check(ints[0] >= 0 && ints[0] <= (nints > 1 ? nints - 1 : 0));
	check(stop >= s && stop <= s + strlen(s));

	std::string copy(s);
	char *p = &copy[0];
	int v;
	for (int n = 0; n < 64 && get_option(&p, &v) >= 2; n++)
		if (*p == '-')
			p++;
	(void)parse_option_str(s, "nosmt");
	(void)parse_option_str("a,nosmt,b", s);

	int argc = -1;
	char **argv = argv_split(GFP_KERNEL, s, &argc);
	if (argv) {
		for (int i = 0; i < argc; i++)
			check(argv[i] && argv[i][0] != '\0');
		check(argv[argc] == nullptr);
		argv_free(argv);
	}
}

const match_table_t fuzz_tokens = {
	{ 1, "uid=%u" },  { 2, "mode=%o" }, { 3, "name=%3s.%s" }, { 4, "p=%d%%" },
	{ 5, "x=%x,%d" }, { 6, "%s=%s" },   { 7, "four=%d%d%d%d" }, { 8, "w=%9s" },
	{ 0, nullptr },
};

void fuzz_match(const char *a, const char *b)
{
	std::string copy(a);
	substring_t args[MAX_OPT_ARGS];
	int token = kovra::match_token(&copy[0], fuzz_tokens, args);
	if (token >= 1 && token <= 6) {
		int v;
		char small[4];
		(void)match_int(&args[0], &v);
		(void)match_hex(&args[0], &v);
		(void)match_octal(&args[0], &v);
		(void)match_strlcpy(small, &args[0], sizeof(small));
		char *dup = match_strdup(&args[0]);
		if (dup)
			check(strlen(dup) == (size_t)(args[0].to - args[0].from));
		kfree(dup);
	}
	(void)match_wildcard(a, b);
	(void)glob_match(a, b);
}

void fuzz_escape(const std::string &bytes, unsigned int flags)
{
	flags &= 0x3f;
	const char *only = (flags & 1) ? " \t\\x" : nullptr;
	int need = string_escape_mem(bytes.data(), bytes.size(), nullptr, 0, flags, only);
	std::vector<char> out(need + 1, 0);
	check(string_escape_mem(bytes.data(), bytes.size(), out.data(), need, flags, only) == need);
	/* A short buffer receives a prefix of the same text. */
	std::vector<char> part(need / 2 + 1, 0);
	check(string_escape_mem(bytes.data(), bytes.size(), part.data(), need / 2, flags, only) == need);
	check(memcmp(part.data(), out.data(), need / 2) == 0);

	if ((flags & ESCAPE_ANY) == ESCAPE_ANY && !(flags & ESCAPE_NP) && !only) {
		std::vector<char> back(bytes.size() + 1, 0);
		int n = string_unescape(out.data(), back.data(), back.size(), UNESCAPE_ANY);
		check((size_t)n == bytes.size() && memcmp(back.data(), bytes.data(), n) == 0);
	}

	std::string text(bytes.c_str());
	std::vector<char> dst(text.size() / 2 + 1, 0);
	int n = string_unescape(&text[0], dst.data(), dst.size(), flags & 0xf);
	check((size_t)n < dst.size() && dst[n] == '\0');
}

/* The line the current pass works on: every word and value handed out must
 * lie inside it. */
const char *line_start, *line_end;

void check_in_line(const char *p)
{
	check(p == nullptr || (p >= line_start && p <= line_end));
}

int fz_early(char *val)
{
	check_in_line(val);
	return val && val[0] == 'x' ? -EINVAL : 0;
}

int fz_setup(char *val)
{
	check_in_line(val);
	return val[0] == '1';
}

const obs_kernel_param fz_options[] = {
	{ "early", fz_early, 1 },
	{ "earlycon", fz_early, 1 },
	{ "set=", fz_setup, 0 },
	{ "set", fz_setup, 0 },
	{ "gone", nullptr, 0 },
};

int fz_unknown(char *param, char *val, const char *doing, void *arg)
{
	check_in_line(param);
	check_in_line(val);
	check(!val || (val > param && val <= line_end));
	return 0;
}

/* The start-up passes over one line: the early pass on a copy, then the
 * parameter pass whose unknown words become init arguments and
 * environment, and the words after "--".  Each pass works on a buffer of
 * exactly the line's size. */
void fuzz_bootargs(const std::string &line)
{
	kovra_host_setup_start = fz_options;
	kovra_host_setup_end = fz_options + sizeof(fz_options) / sizeof(fz_options[0]);
	host_slab_available = false;
	panic_later = panic_param = nullptr;
	for (int i = 1; i < MAX_INIT_ARGS + 2; i++)
		argv_init[i] = nullptr;
	for (int i = 2; i < MAX_INIT_ENVS + 2; i++)
		envp_init[i] = nullptr;
	const kernel_param params[] = { __param_fz_int, __param_fz_bool, __param_fz_charp,
					__param_fz_str, __param_fz_arr };

	std::vector<char> buf(line.c_str(), line.c_str() + strlen(line.c_str()) + 1);
	line_start = buf.data();
	line_end = buf.data() + buf.size() - 1;
	(void)parse_args("test", buf.data(), nullptr, 0, 0, 0, nullptr, fz_unknown);

	buf.assign(line.c_str(), line.c_str() + strlen(line.c_str()) + 1);
	(void)parse_args("early options", buf.data(), nullptr, 0, 0, 0, nullptr, do_early_param);

	buf.assign(line.c_str(), line.c_str() + strlen(line.c_str()) + 1);
	char *after = parse_args("Booting kernel", buf.data(), params,
				 sizeof(params) / sizeof(params[0]), -1, -1, nullptr, unknown_bootoption);
	if (!IS_ERR_OR_NULL(after)) {
		check_in_line(after);
		(void)parse_args("Setting init args", after, nullptr, 0, -1, -1, nullptr, set_init_arg);
	}
	check_in_line(fz_charp);
	/* Past the limits the tables fill to their last slot, with no end
	 * mark: start-up panics before it would read them. */
	for (int i = 1; i < MAX_INIT_ARGS + 2 && argv_init[i]; i++)
		check_in_line(argv_init[i]);
	for (int i = 2; i < MAX_INIT_ENVS + 2 && envp_init[i]; i++)
		check_in_line(envp_init[i]);
	fz_charp = nullptr;
	host_log.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	unsigned int sel = data[0];
	std::string rest((const char *)data + 1, size - 1);
	/* Two NUL-terminated strings: before and after the first newline... or
	 * NUL, whichever the input uses. */
	size_t cut = rest.find('\0');
	if (cut == std::string::npos)
		cut = rest.find('\n');
	std::string a = rest.substr(0, cut);
	std::string b = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
	a = a.c_str();
	b = b.c_str();

	switch (sel % 6) {
	case 0:
		fuzz_integers(a.c_str(), sel / 5);
		fuzz_integers(rest.c_str(), sel / 5 + 1);
		break;
	case 1:
		fuzz_sscanf(b.c_str(), a.c_str());
		break;
	case 2:
		fuzz_options(rest.c_str(), sel / 5);
		break;
	case 3:
		fuzz_match(a.c_str(), b.c_str());
		break;
	case 4:
		fuzz_escape(rest, sel / 5);
		break;
	case 5:
		fuzz_bootargs(rest);
		break;
	}
	return 0;
}

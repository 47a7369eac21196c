/* The texts of the transparent-huge-page policy files and their parsers,
 * on a flags word so that they need nothing of the running system.
 *
 * A store changes the word bit by bit with atomic operations: readers
 * take the word without a lock and may see a mixture for a moment, which
 * every decision tolerates. */
#include <kovra/huge_mm.h>
#include <kovra/bitops.h>
#include <kovra/errno.h>
#include <kovra/kstrtox.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

/* Only as many bytes as were written are compared: "a" means "always". */
static bool keyword_matches(const char *buf, size_t count, const char *word)
{
	size_t len = strlen(word);

	return !memcmp(buf, word, count < len ? count : len);
}

ssize_t triple_flag_store_word(unsigned long *word, const char *buf, size_t count,
			       int enabled, int deferred, int req_madv)
{
	if (keyword_matches(buf, count, "defer")) {
		if (enabled == deferred)
			return -EINVAL;
		clear_bit(enabled, word);
		clear_bit(req_madv, word);
		set_bit(deferred, word);
	} else if (keyword_matches(buf, count, "always")) {
		clear_bit(deferred, word);
		clear_bit(req_madv, word);
		set_bit(enabled, word);
	} else if (keyword_matches(buf, count, "madvise")) {
		clear_bit(enabled, word);
		clear_bit(deferred, word);
		set_bit(req_madv, word);
	} else if (keyword_matches(buf, count, "never")) {
		clear_bit(enabled, word);
		clear_bit(req_madv, word);
		clear_bit(deferred, word);
	} else {
		return -EINVAL;
	}
	return (ssize_t)count;
}

ssize_t single_flag_store_word(unsigned long *word, const char *buf, size_t count, int flag)
{
	unsigned long long value;
	int ret = kstrtoull(buf, 10, &value);

	if (ret < 0)
		return ret;
	if (value > 1)
		return -EINVAL;
	if (value)
		set_bit(flag, word);
	else
		clear_bit(flag, word);
	return (ssize_t)count;
}

static ssize_t show_text(char *buf, const char *text)
{
	size_t len = strlen(text);

	memcpy(buf, text, len + 1);
	return (ssize_t)len;
}

ssize_t enabled_show_word(unsigned long word, char *buf)
{
	if (word & BIT(TRANSPARENT_HUGEPAGE_FLAG))
		return show_text(buf, "[always] madvise never\n");
	if (word & BIT(TRANSPARENT_HUGEPAGE_REQ_MADV_FLAG))
		return show_text(buf, "always [madvise] never\n");
	return show_text(buf, "always madvise [never]\n");
}

ssize_t defrag_show_word(unsigned long word, char *buf)
{
	if (word & BIT(TRANSPARENT_HUGEPAGE_DEFRAG_DIRECT_FLAG))
		return show_text(buf, "[always] defer madvise never\n");
	if (word & BIT(TRANSPARENT_HUGEPAGE_DEFRAG_KSWAPD_FLAG))
		return show_text(buf, "always [defer] madvise never\n");
	if (word & BIT(TRANSPARENT_HUGEPAGE_DEFRAG_REQ_MADV_FLAG))
		return show_text(buf, "always defer [madvise] never\n");
	return show_text(buf, "always defer madvise [never]\n");
}

KOVRA_END_DECLS

/* Mount options of the huge-page file system.  Unknown options are never
 * ignored: a typo in a size limit must not silently mount without one.
 * Kept apart from the rest so that the parser runs on the host too. */
#include <kovra/hugetlb.h>
#include <kovra/cmdline.h>
#include <kovra/ctype.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/parser.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/user_namespace.h>
#include "internal.h"

KOVRA_BEGIN_DECLS

enum {
	Opt_size,
	Opt_nr_inodes,
	Opt_mode,
	Opt_uid,
	Opt_gid,
	Opt_pagesize,
	Opt_min_size,
	Opt_err,
};

static const match_table_t tokens = {
	{ Opt_size, "size=%s" },
	{ Opt_nr_inodes, "nr_inodes=%s" },
	{ Opt_mode, "mode=%o" },
	{ Opt_uid, "uid=%u" },
	{ Opt_gid, "gid=%u" },
	{ Opt_pagesize, "pagesize=%s" },
	{ Opt_min_size, "min_size=%s" },
	{ Opt_err, nullptr },
};

enum hugetlbfs_size_type { NO_SIZE, SIZE_STD, SIZE_PERCENT };

/* A size option in huge pages of pool h. */
static long hugetlbfs_size_to_hpages(struct hstate *h, unsigned long long size_opt,
				     enum hugetlbfs_size_type val_type)
{
	if (val_type == NO_SIZE)
		return -1;
	if (val_type == SIZE_PERCENT) {
		size_opt <<= huge_page_shift(h);
		size_opt *= h->max_huge_pages;
		size_opt /= 100;
	}
	size_opt >>= huge_page_shift(h);
	return (long)size_opt;
}

int hugetlbfs_parse_options(char *options, struct hugetlbfs_config *pconfig)
{
	char *p, *rest;
	substring_t args[MAX_OPT_ARGS];
	int option;
	unsigned long long max_size_opt = 0, min_size_opt = 0;
	enum hugetlbfs_size_type max_val_type = NO_SIZE, min_val_type = NO_SIZE;

	if (!options)
		return 0;

	while ((p = strsep(&options, ",")) != nullptr) {
		int token;

		if (!*p)
			continue;

		token = match_token(p, tokens, args);
		switch (token) {
		case Opt_uid:
			if (match_int(&args[0], &option))
				goto bad_val;
			pconfig->uid = make_kuid(current_user_ns(), (u32)option);
			if (!uid_valid(pconfig->uid))
				goto bad_val;
			break;

		case Opt_gid:
			if (match_int(&args[0], &option))
				goto bad_val;
			pconfig->gid = make_kgid(current_user_ns(), (u32)option);
			if (!gid_valid(pconfig->gid))
				goto bad_val;
			break;

		case Opt_mode:
			if (match_octal(&args[0], &option))
				goto bad_val;
			pconfig->mode = (umode_t)(option & 01777U);
			break;

		case Opt_size:
			if (!isdigit(*args[0].from))
				goto bad_val;
			max_size_opt = memparse(args[0].from, &rest);
			max_val_type = SIZE_STD;
			if (*rest == '%')
				max_val_type = SIZE_PERCENT;
			break;

		case Opt_nr_inodes:
			if (!isdigit(*args[0].from))
				goto bad_val;
			pconfig->nr_inodes = (long)memparse(args[0].from, &rest);
			break;

		case Opt_pagesize: {
			unsigned long ps = (unsigned long)memparse(args[0].from, &rest);

			pconfig->hstate = size_to_hstate(ps);
			if (!pconfig->hstate) {
				pr_err("hugetlbfs: Unsupported page size %lu MB\n", ps >> 20);
				return -EINVAL;
			}
			break;
		}

		case Opt_min_size:
			if (!isdigit(*args[0].from))
				goto bad_val;
			min_size_opt = memparse(args[0].from, &rest);
			min_val_type = SIZE_STD;
			if (*rest == '%')
				min_val_type = SIZE_PERCENT;
			break;

		default:
			pr_err("hugetlbfs: Bad mount option: \"%s\"\n", p);
			return -EINVAL;
		}
	}

	/* Sizes count in pages of the final pool, whatever the order of the
	 * options. */
	pconfig->max_hpages = hugetlbfs_size_to_hpages(pconfig->hstate, max_size_opt, max_val_type);
	pconfig->min_hpages = hugetlbfs_size_to_hpages(pconfig->hstate, min_size_opt, min_val_type);

	if (pconfig->max_hpages != -1 && pconfig->min_hpages > pconfig->max_hpages) {
		pr_err("hugetlbfs: minimum size can not be greater than maximum size\n");
		return -EINVAL;
	}
	return 0;

bad_val:
	pr_err("hugetlbfs: Bad value '%s' for mount option '%s'\n", args[0].from, p);
	return -EINVAL;
}

KOVRA_END_DECLS

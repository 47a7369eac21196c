/* The partition check of a whole disk: the table readers run in a fixed
 * order until one knows the disk's table, collecting what it found and a
 * one-line report for the log. */
#include <kovra/kernel.h>
#include <kovra/partitions.h>
#include <kovra/ctype.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>

KOVRA_BEGIN_DECLS

int warn_no_part = 1;

/* The order matters: a GPT disk carries a protective MS-DOS table and an
 * LDM disk a plain-looking one, so those readers come first. */
static int (*const check_part[])(struct parsed_partitions *) = {
	adfspart_check_ICS,
	efi_partition,
	sgi_partition,
	ldm_partition,
	msdos_partition,
	osf_partition,
	sun_partition,
	amiga_partition,
	atari_partition,
	mac_partition,
	ultrix_partition,
	karma_partition,
};

static struct parsed_partitions *allocate_partitions(struct gendisk *hd)
{
	struct parsed_partitions *state;
	int nr = disk_max_parts(hd);

	state = (struct parsed_partitions *)kzalloc(sizeof(*state), GFP_KERNEL);
	if (!state)
		return nullptr;
	state->parts = (decltype(state->parts))vzalloc((unsigned long)nr * sizeof(state->parts[0]));
	if (!state->parts) {
		kfree(state);
		return nullptr;
	}
	state->limit = nr;
	return state;
}

void free_partitions(struct parsed_partitions *state)
{
	vfree(state->parts);
	kfree(state);
}

struct parsed_partitions *check_partition(struct gendisk *hd, struct block_device *bdev)
{
	struct parsed_partitions *state;
	size_t i;
	int res = 0, err = 0;

	state = allocate_partitions(hd);
	if (!state)
		return nullptr;
	state->pp_buf = (char *)__get_free_page(GFP_KERNEL);
	if (!state->pp_buf) {
		free_partitions(state);
		return nullptr;
	}
	state->pp_buf[0] = '\0';

	state->bdev = bdev;
	disk_name(hd, 0, state->name);
	snprintf(state->pp_buf, PARTITION_REPORT_SIZE, " %s:", state->name);
	if (isdigit(state->name[strlen(state->name) - 1]))
		snprintf(state->name, sizeof(state->name), "p");

	for (i = 0; !res && i < ARRAY_SIZE(check_part); i++) {
		/* No reader sees what the one before it left. */
		memset(state->parts, 0, (size_t)state->limit * sizeof(state->parts[0]));
		res = check_part[i](state);
		if (res < 0) {
			err = res;
			res = 0;
		}
	}
	if (res > 0) {
		printk(KERN_INFO "%s", state->pp_buf);
		free_page((unsigned long)state->pp_buf);
		state->pp_buf = nullptr;
		return state;
	}
	/* ENOSPC first: the caller may unlock the native capacity and retry. */
	if (state->access_beyond_eod)
		err = -ENOSPC;
	if (err && warn_no_part) {
		strlcat(state->pp_buf, " unable to read partition table\n", PARTITION_REPORT_SIZE);
		printk(KERN_INFO "%s", state->pp_buf);
	}
	free_page((unsigned long)state->pp_buf);
	free_partitions(state);
	return (struct parsed_partitions *)ERR_PTR(err);
}

void _ldm_printk(const char *level, const char *function, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	printk("%s%s(): %pV\n", level, function, &vaf);
	va_end(args);
}

KOVRA_END_DECLS

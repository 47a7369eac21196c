/* Partition tables: the record one scan of a disk fills, the sector
 * reader every table reader goes through, and the twelve readers that
 * check_partition tries in turn. */
#ifndef KOVRA_PARTITIONS_H
#define KOVRA_PARTITIONS_H

#include <kovra/types.h>
#include <kovra/genhd.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>

struct page;

/* The page a sector read pinned; put_dev_sector releases it. */
typedef struct {
	struct page *v;
} Sector;

/* The report text of one scan: one page. */
#define PARTITION_REPORT_SIZE 4096

/* What one scan of a disk found.  Slot n is partition n; slot 0 is never
 * filled.  A reader that numbers partitions as it finds them (logical
 * MS-DOS partitions, sub-tables) keeps its place in next. */
struct parsed_partitions {
	struct block_device *bdev;
	char name[BDEVNAME_SIZE];	/* the disk's name, or "p" after a digit */
	struct {
		u64 from;
		u64 size;
		int flags;	/* ADDPART_FLAG_* */
		bool has_info;
		struct partition_meta_info info;
	} *parts;
	int next;
	int limit;
	bool access_beyond_eod;		/* some reader asked past the end */
	char *pp_buf;			/* the report, PARTITION_REPORT_SIZE bytes */
};

KOVRA_BEGIN_DECLS

/* Non-zero: a table that cannot be read is reported. */
extern int warn_no_part;

/* The 512 bytes of sector n of bdev through its page cache, or null (the
 * handle is then cleared). */
unsigned char *read_dev_sector(struct block_device *bdev, u64 n, Sector *p);
void put_dev_sector(Sector p);

/* The readers' sector access: nothing at or past the end of the disk,
 * which the scan remembers so that the caller may unlock the disk's
 * native capacity and look again. */
static inline unsigned char *read_part_sector(struct parsed_partitions *state, u64 n, Sector *p)
{
	if (n >= get_capacity(state->bdev->bd_disk)) {
		state->access_beyond_eod = true;
		return nullptr;
	}
	return read_dev_sector(state->bdev, n, p);
}

/* Records partition n; a number past the disk's limit is dropped
 * silently. */
static inline void put_partition(struct parsed_partitions *p, int n, u64 from, u64 size)
{
	if (n < p->limit) {
		char tmp[1 + BDEVNAME_SIZE + 10 + 1];

		p->parts[n].from = from;
		p->parts[n].size = size;
		snprintf(tmp, sizeof(tmp), " %s%d", p->name, n);
		strlcat(p->pp_buf, tmp, PARTITION_REPORT_SIZE);
	}
}

/* Runs the readers over a whole disk: the partitions found, null when no
 * reader knows the table, or an error (-ENOSPC: a reader needed a sector
 * past the end).  The caller frees the result with free_partitions. */
struct parsed_partitions *check_partition(struct gendisk *disk, struct block_device *bdev);
void free_partitions(struct parsed_partitions *state);

/* The LDM reader's messages: "<function>(): <message>". */
__printf(3, 4) void _ldm_printk(const char *level, const char *function, const char *fmt, ...);

/* The readers, in the order check_partition tries them: 1 when the table
 * is theirs (slots filled), 0 when it is not, -1 when a read failed. */
int adfspart_check_ICS(struct parsed_partitions *state);
int efi_partition(struct parsed_partitions *state);
int sgi_partition(struct parsed_partitions *state);
int ldm_partition(struct parsed_partitions *state);
int msdos_partition(struct parsed_partitions *state);
int osf_partition(struct parsed_partitions *state);
int sun_partition(struct parsed_partitions *state);
int amiga_partition(struct parsed_partitions *state);
int atari_partition(struct parsed_partitions *state);
int mac_partition(struct parsed_partitions *state);
int ultrix_partition(struct parsed_partitions *state);
int karma_partition(struct parsed_partitions *state);

KOVRA_END_DECLS

#endif

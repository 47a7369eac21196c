/* The PC partition table: four entries in the master boot record, a
 * chain of extended boot records for logical partitions, and the BSD,
 * Solaris x86, UnixWare and Minix tables that may sit inside a primary
 * partition. */
#include <kovra/kernel.h>
#include <kovra/partitions.h>
#include <kovra/blkdev.h>
#include <kovra/byteorder.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include "efi.h"

KOVRA_BEGIN_DECLS

#define DOS_EXTENDED_PARTITION 0x05
#define WIN98_EXTENDED_PARTITION 0x0f
#define KOVRA_EXTENDED_PARTITION 0x85
#define KOVRA_SWAP_PARTITION 0x82
#define SOLARIS_X86_PARTITION KOVRA_SWAP_PARTITION
#define KOVRA_DATA_PARTITION 0x83
#define KOVRA_LVM_PARTITION 0x8e
#define KOVRA_RAID_PARTITION 0xfd
#define DM6_PARTITION 0x54
#define EZD_PARTITION 0x55
#define FREEBSD_PARTITION 0xa5
#define OPENBSD_PARTITION 0xa6
#define NETBSD_PARTITION 0xa9
#define MINIX_PARTITION 0x81
#define UNIXWARE_PARTITION 0x63
#define NEW_SOLARIS_X86_PARTITION 0xbf

/* Logical partitions are numbered from here. */
#define MSDOS_LOGICAL_FIRST 5
/* Links followed without finding a data partition before a chain counts
 * as a loop. */
#define MSDOS_MAX_EMPTY_LINKS 100

#define MSDOS_LABEL_MAGIC1 0x55
#define MSDOS_LABEL_MAGIC2 0xAA
#define MSDOS_PARTITION_TABLE 446
#define MSDOS_DISK_SIGNATURE 440

namespace {
struct partition {
	u8 boot_ind;	/* 0x80: active */
	u8 head;
	u8 sector;
	u8 cyl;
	u8 sys_ind;	/* the type */
	u8 end_head;
	u8 end_sector;
	u8 end_cyl;
	u32 start_sect;	/* little-endian */
	u32 nr_sects;	/* little-endian */
} __attribute__((packed));
} // namespace
static_assert(sizeof(struct partition) == 16);

/* The table's fields are little-endian, as this machine is. */
static inline u32 start_sect(const struct partition *p)
{
	return get_unaligned_le32(&p->start_sect);
}

static inline u32 nr_sects(const struct partition *p)
{
	return get_unaligned_le32(&p->nr_sects);
}

static inline bool is_extended_partition(const struct partition *p)
{
	return (p->sys_ind & 0x7f) == DOS_EXTENDED_PARTITION ||
	       p->sys_ind == WIN98_EXTENDED_PARTITION;
}

static inline bool msdos_magic_present(const unsigned char *p)
{
	return p[510] == MSDOS_LABEL_MAGIC1 && p[511] == MSDOS_LABEL_MAGIC2;
}

static inline struct partition *table_of(unsigned char *data)
{
	return (struct partition *)(data + MSDOS_PARTITION_TABLE);
}

/* The AIX IPL record: its magic, and no entry of a type we would use. */
#define AIX_LABEL_MAGIC1 0xC9
#define AIX_LABEL_MAGIC2 0xC2
#define AIX_LABEL_MAGIC3 0xD4
#define AIX_LABEL_MAGIC4 0xC1
static bool aix_magic_present(struct parsed_partitions *state, unsigned char *p)
{
	struct partition *pt = table_of(p);
	Sector sect;
	unsigned char *d;
	bool ret = false;

	if (!(p[0] == AIX_LABEL_MAGIC1 && p[1] == AIX_LABEL_MAGIC2 && p[2] == AIX_LABEL_MAGIC3 &&
	      p[3] == AIX_LABEL_MAGIC4))
		return false;
	/* Assume the partition table is valid if a partition we know of is
	 * in it. */
	for (int slot = 1; slot <= 4; slot++, pt++) {
		if (pt->sys_ind == KOVRA_SWAP_PARTITION || pt->sys_ind == KOVRA_DATA_PARTITION ||
		    pt->sys_ind == KOVRA_LVM_PARTITION || pt->sys_ind == KOVRA_RAID_PARTITION ||
		    is_extended_partition(pt))
			return false;
	}
	d = read_part_sector(state, 7, &sect);
	if (d) {
		if (d[0] == '_' && d[1] == 'L' && d[2] == 'V' && d[3] == 'M')
			ret = true;
		put_dev_sector(sect);
	}
	return ret;
}

static void set_info(struct parsed_partitions *state, int slot, u32 disksig)
{
	struct partition_meta_info *info = &state->parts[slot].info;

	snprintf(info->uuid, sizeof(info->uuid), "%08x-%02x", disksig, slot);
	info->volname[0] = 0;
	state->parts[slot].has_info = true;
}

/* The logical partitions of an extended partition: a chain of EBRs, each
 * holding data partitions (offsets relative to itself) and a link to the
 * next (relative to the extended primary). */
static void parse_extended(struct parsed_partitions *state, u64 first_sector, u64 first_size,
			   u32 disksig)
{
	struct partition *p;
	Sector sect;
	unsigned char *data;
	u64 this_sector, this_size;
	u64 sector_size = queue_logical_block_size(bdev_get_queue(state->bdev)) / 512;
	int loopct = 0; /* number of links followed without finding a data partition */
	int i;

	if (!sector_size)
		sector_size = 1;
	this_sector = first_sector;
	this_size = first_size;

	while (1) {
		if (++loopct > MSDOS_MAX_EMPTY_LINKS)
			return;
		if (state->next == state->limit)
			return;
		data = read_part_sector(state, this_sector, &sect);
		if (!data)
			return;
		if (!msdos_magic_present(data))
			goto done;

		p = table_of(data);
		/* Usually 2 entries: the first a data partition, the second
		 * the link.  Only the first two may fall outside the extended
		 * partition: old tables put them elsewhere. */
		for (i = 0; i < 4; i++, p++) {
			u64 offs, size, next;

			if (!nr_sects(p) || is_extended_partition(p))
				continue;
			offs = start_sect(p) * sector_size;
			size = nr_sects(p) * sector_size;
			next = this_sector + offs;
			if (i >= 2) {
				if (offs + size > this_size)
					continue;
				if (next < first_sector)
					continue;
				if (next + size > first_sector + first_size)
					continue;
			}

			put_partition(state, state->next, next, size);
			set_info(state, state->next, disksig);
			if (p->sys_ind == KOVRA_RAID_PARTITION)
				state->parts[state->next].flags = ADDPART_FLAG_RAID;
			loopct = 0;
			if (++state->next == state->limit)
				goto done;
		}
		/* Next, the first extended entry, if any: the link. */
		p -= 4;
		for (i = 0; i < 4; i++, p++)
			if (nr_sects(p) && is_extended_partition(p))
				break;
		if (i == 4)
			goto done; /* nothing left to do */

		this_sector = first_sector + start_sect(p) * sector_size;
		this_size = nr_sects(p) * sector_size;
		put_dev_sector(sect);
	}
done:
	put_dev_sector(sect);
}

/* Solaris x86 VTOC, in the sector after the partition's first. */
#define SOLARIS_X86_NUMSLICE 16
#define SOLARIS_X86_VTOC_SANE 0x600DDEEEUL

namespace {
struct solaris_x86_slice {
	u16 s_tag;
	u16 s_flag;
	u32 s_start;
	u32 s_size;
} __attribute__((packed));

struct solaris_x86_vtoc {
	u32 v_bootinfo[3];
	u32 v_sanity;
	u32 v_version;
	char v_volume[8];
	u16 v_sectorsz;
	u16 v_nparts;
	u32 v_reserved[10];
	struct solaris_x86_slice v_slice[SOLARIS_X86_NUMSLICE];
	u32 timestamp[SOLARIS_X86_NUMSLICE];
	char v_asciilabel[128];
} __attribute__((packed));
} // namespace
static_assert(sizeof(struct solaris_x86_vtoc) == 456);
static_assert(offsetof(struct solaris_x86_vtoc, v_nparts) == 30);
static_assert(offsetof(struct solaris_x86_vtoc, v_slice) == 72);

static void parse_solaris_x86(struct parsed_partitions *state, u64 offset, u64 size, int origin)
{
	Sector sect;
	struct solaris_x86_vtoc *v;
	char tmp[1 + BDEVNAME_SIZE + 10 + 11 + 1];
	int i;
	u16 max_nparts;

	v = (struct solaris_x86_vtoc *)read_part_sector(state, offset + 1, &sect);
	if (!v)
		return;
	if (get_unaligned_le32(&v->v_sanity) != SOLARIS_X86_VTOC_SANE) {
		put_dev_sector(sect);
		return;
	}
	snprintf(tmp, sizeof(tmp), " %s%d: <solaris:", state->name, origin);
	strlcat(state->pp_buf, tmp, PARTITION_REPORT_SIZE);
	if (get_unaligned_le32(&v->v_version) != 1) {
		snprintf(tmp, sizeof(tmp), "  cannot handle version %d vtoc>\n",
			 (int)get_unaligned_le32(&v->v_version));
		strlcat(state->pp_buf, tmp, PARTITION_REPORT_SIZE);
		put_dev_sector(sect);
		return;
	}
	/* Only 8 slices in old tables, 16 in newer ones. */
	max_nparts = get_unaligned_le16(&v->v_nparts) > 8 ? SOLARIS_X86_NUMSLICE : 8;
	for (i = 0; i < max_nparts && state->next < state->limit; i++) {
		struct solaris_x86_slice *s = &v->v_slice[i];
		char tmp2[3 + 10 + 1 + 1];

		if (get_unaligned_le32(&s->s_size) == 0)
			continue;
		snprintf(tmp2, sizeof(tmp2), " [s%d]", i);
		strlcat(state->pp_buf, tmp2, PARTITION_REPORT_SIZE);
		/* Solaris partition start is relative to the primary. */
		put_partition(state, state->next++, get_unaligned_le32(&s->s_start) + offset,
			      get_unaligned_le32(&s->s_size));
	}
	put_dev_sector(sect);
	strlcat(state->pp_buf, " >\n", PARTITION_REPORT_SIZE);
}

/* BSD disk label, in the sector after the partition's first. */
#define BSD_DISKMAGIC 0x82564557UL
#define BSD_MAXPARTITIONS 16

namespace {
struct bsd_partition {
	u32 p_size;
	u32 p_offset;
	u32 p_fsize;
	u8 p_fstype;
	u8 p_frag;
	u16 p_cpg;
} __attribute__((packed));

struct bsd_disklabel {
	u32 d_magic;
	s16 d_type;
	s16 d_subtype;
	char d_typename[16];
	char d_packname[16];
	u32 d_secsize;
	u32 d_nsectors;
	u32 d_ntracks;
	u32 d_ncylinders;
	u32 d_secpercyl;
	u32 d_secperunit;
	u16 d_sparespertrack;
	u16 d_sparespercyl;
	u32 d_acylinders;
	u16 d_rpm;
	u16 d_interleave;
	u16 d_trackskew;
	u16 d_cylskew;
	u32 d_headswitch;
	u32 d_trkseek;
	u32 d_flags;
	u32 d_drivedata[5];
	u32 d_spare[5];
	u32 d_magic2;
	u16 d_checksum;
	u16 d_npartitions;
	u32 d_bbsize;
	u32 d_sbsize;
	struct bsd_partition d_partitions[BSD_MAXPARTITIONS];
} __attribute__((packed));
} // namespace
static_assert(sizeof(struct bsd_disklabel) == 404);
static_assert(offsetof(struct bsd_disklabel, d_magic2) == 132);
static_assert(offsetof(struct bsd_disklabel, d_npartitions) == 138);
static_assert(offsetof(struct bsd_disklabel, d_partitions) == 148);

static void parse_bsd(struct parsed_partitions *state, u64 offset, u64 size, int origin,
		      const char *flavour, int max_partitions)
{
	Sector sect;
	struct bsd_disklabel *l;
	struct bsd_partition *p;
	char tmp[64];
	int npartitions;

	l = (struct bsd_disklabel *)read_part_sector(state, offset + 1, &sect);
	if (!l)
		return;
	if (get_unaligned_le32(&l->d_magic) != BSD_DISKMAGIC) {
		put_dev_sector(sect);
		return;
	}

	snprintf(tmp, sizeof(tmp), " %s%d: <%s:", state->name, origin, flavour);
	strlcat(state->pp_buf, tmp, PARTITION_REPORT_SIZE);

	npartitions = get_unaligned_le16(&l->d_npartitions);
	if (npartitions < max_partitions)
		max_partitions = npartitions;
	for (p = l->d_partitions; p - l->d_partitions < max_partitions; p++) {
		u64 bsd_start, bsd_size;

		if (state->next == state->limit)
			break;
		if (p->p_fstype == 0)
			continue;

		bsd_start = get_unaligned_le32(&p->p_offset);
		bsd_size = get_unaligned_le32(&p->p_size);
		/* The slice covering the whole primary is the primary. */
		if (offset == bsd_start && size == bsd_size)
			continue;
		if (offset > bsd_start || offset + size < bsd_start + bsd_size) {
			strlcat(state->pp_buf, "bad subpartition - ignored\n", PARTITION_REPORT_SIZE);
			continue;
		}
		put_partition(state, state->next++, bsd_start, bsd_size);
	}
	put_dev_sector(sect);
	if (npartitions > max_partitions) {
		snprintf(tmp, sizeof(tmp), " (ignored %d more)", npartitions - max_partitions);
		strlcat(state->pp_buf, tmp, PARTITION_REPORT_SIZE);
	}
	strlcat(state->pp_buf, " >\n", PARTITION_REPORT_SIZE);
}

static void parse_freebsd(struct parsed_partitions *state, u64 offset, u64 size, int origin)
{
	parse_bsd(state, offset, size, origin, "bsd", BSD_MAXPARTITIONS);
}

static void parse_netbsd(struct parsed_partitions *state, u64 offset, u64 size, int origin)
{
	parse_bsd(state, offset, size, origin, "netbsd", BSD_MAXPARTITIONS);
}

static void parse_openbsd(struct parsed_partitions *state, u64 offset, u64 size, int origin)
{
	parse_bsd(state, offset, size, origin, "openbsd", BSD_MAXPARTITIONS);
}

/* UnixWare slices, 29 sectors into the partition. */
#define UNIXWARE_DISKMAGIC 0xCA5E600DUL
#define UNIXWARE_DISKMAGIC2 0x600DDEEEUL
#define UNIXWARE_NUMSLICE 16
#define UNIXWARE_LABEL_SECTOR 29

namespace {
struct unixware_slice {
	u16 s_label;	/* 0: unused */
	u16 s_flags;
	u32 start_sect;
	u32 nr_sects;
} __attribute__((packed));

struct unixware_disklabel {
	u32 d_type;
	u32 d_magic;
	u32 d_version;
	char d_serial[12];
	u32 d_ncylinders;
	u32 d_ntracks;
	u32 d_nsectors;
	u32 d_secsize;
	u32 d_part_start;
	u32 d_unknown1[12];
	u32 d_alt_tbl;
	u32 d_alt_len;
	u32 d_phys_cyl;
	u32 d_phys_trk;
	u32 d_phys_sec;
	u32 d_phys_bytes;
	u32 d_unknown2;
	u32 d_unknown3;
	u32 d_pad[8];
	struct unixware_vtoc {
		u32 v_magic;
		u32 v_version;
		char v_name[8];
		u16 v_nslices;
		u16 v_unknown1;
		u32 v_reserved[10];
		struct unixware_slice v_slice[UNIXWARE_NUMSLICE];
	} __attribute__((packed)) vtoc;
} __attribute__((packed));
} // namespace
static_assert(sizeof(struct unixware_disklabel) == 408);
static_assert(offsetof(struct unixware_disklabel, vtoc) == 156);
static_assert(offsetof(struct unixware_disklabel, vtoc.v_slice) == 156 + 60);

static void parse_unixware(struct parsed_partitions *state, u64 offset, u64 size, int origin)
{
	Sector sect;
	struct unixware_disklabel *l;
	struct unixware_slice *p;
	char tmp[1 + BDEVNAME_SIZE + 10 + 12 + 1];

	l = (struct unixware_disklabel *)read_part_sector(state, offset + UNIXWARE_LABEL_SECTOR,
							  &sect);
	if (!l)
		return;
	if (get_unaligned_le32(&l->d_magic) != UNIXWARE_DISKMAGIC ||
	    get_unaligned_le32(&l->vtoc.v_magic) != UNIXWARE_DISKMAGIC2) {
		put_dev_sector(sect);
		return;
	}
	snprintf(tmp, sizeof(tmp), " %s%d: <unixware:", state->name, origin);
	strlcat(state->pp_buf, tmp, PARTITION_REPORT_SIZE);
	/* Slice 0 is the whole partition. */
	p = &l->vtoc.v_slice[1];
	while (p - &l->vtoc.v_slice[0] < UNIXWARE_NUMSLICE) {
		if (state->next == state->limit)
			break;
		if (get_unaligned_le16(&p->s_label) != 0)
			put_partition(state, state->next++, get_unaligned_le32(&p->start_sect),
				      get_unaligned_le32(&p->nr_sects));
		p++;
	}
	put_dev_sector(sect);
	strlcat(state->pp_buf, " >\n", PARTITION_REPORT_SIZE);
}

/* Minix sub-partitions: an MS-DOS table in the partition's first sector
 * whose first entry is itself of the Minix type. */
#define MINIX_NR_SUBPARTITIONS 4

static void parse_minix(struct parsed_partitions *state, u64 offset, u64 size, int origin)
{
	Sector sect;
	unsigned char *data;
	struct partition *p;
	int i;

	data = read_part_sector(state, offset, &sect);
	if (!data)
		return;

	p = table_of(data);
	/* The first sub-partition's type says the table is Minix's. */
	if (msdos_magic_present(data) && p->sys_ind == MINIX_PARTITION) {
		char tmp[1 + BDEVNAME_SIZE + 10 + 9 + 1];

		snprintf(tmp, sizeof(tmp), " %s%d: <minix:", state->name, origin);
		strlcat(state->pp_buf, tmp, PARTITION_REPORT_SIZE);
		for (i = 0; i < MINIX_NR_SUBPARTITIONS; i++, p++) {
			if (state->next == state->limit)
				break;
			/* add each partition in use */
			if (p->sys_ind == MINIX_PARTITION)
				put_partition(state, state->next++, start_sect(p), nr_sects(p));
		}
		strlcat(state->pp_buf, " >\n", PARTITION_REPORT_SIZE);
	}
	put_dev_sector(sect);
}

static const struct {
	unsigned char id;
	void (*parse)(struct parsed_partitions *, u64, u64, int);
} subtypes[] = {
	{ FREEBSD_PARTITION, parse_freebsd },
	{ NETBSD_PARTITION, parse_netbsd },
	{ OPENBSD_PARTITION, parse_openbsd },
	{ MINIX_PARTITION, parse_minix },
	{ UNIXWARE_PARTITION, parse_unixware },
	{ SOLARIS_X86_PARTITION, parse_solaris_x86 },
	{ NEW_SOLARIS_X86_PARTITION, parse_solaris_x86 },
	{ 0, nullptr },
};

/* A FAT boot sector: its BIOS parameter block looks sane. */
static bool fat_valid_media(unsigned char media)
{
	return media >= 0xf8 || media == 0xf0;
}

static bool is_fat_boot_sector(const unsigned char *data)
{
	/* reserved sectors, number of FATs, media */
	return get_unaligned_le16(data + 14) != 0 && data[16] != 0 && fat_valid_media(data[21]);
}

int msdos_partition(struct parsed_partitions *state)
{
	u64 sector_size = queue_logical_block_size(bdev_get_queue(state->bdev)) / 512;
	Sector sect;
	unsigned char *data;
	struct partition *p;
	int slot;
	u32 disksig;

	if (!sector_size)
		sector_size = 1;
	if (!get_capacity(state->bdev->bd_disk)) {
		state->access_beyond_eod = true;
		return -1;
	}
	data = read_part_sector(state, 0, &sect);
	if (!data)
		return -1;

	/* An AIX disk: its volume group descriptor is the table. */
	if (aix_magic_present(state, data)) {
		put_dev_sector(sect);
		strlcat(state->pp_buf, " [AIX]", PARTITION_REPORT_SIZE);
		return 0;
	}

	if (!msdos_magic_present(data)) {
		put_dev_sector(sect);
		return 0;
	}

	/* Boot indicators other than 0 and 0x80 mean no table; a FAT boot
	 * sector (a floppy image) counts as a disk without partitions. */
	p = table_of(data);
	for (slot = 1; slot <= 4; slot++, p++) {
		if (p->boot_ind != 0 && p->boot_ind != 0x80) {
			if (slot == 1 && is_fat_boot_sector(data)) {
				put_dev_sector(sect);
				strlcat(state->pp_buf, "\n", PARTITION_REPORT_SIZE);
				return 1;
			}
			put_dev_sector(sect);
			return 0;
		}
	}

	/* A protective entry leaves the disk to the GPT reader. */
	p = table_of(data);
	for (slot = 1; slot <= 4; slot++, p++) {
		if (p->sys_ind == EFI_PMBR_OSTYPE_EFI_GPT) {
			put_dev_sector(sect);
			return 0;
		}
	}

	disksig = get_unaligned_le32(data + MSDOS_DISK_SIGNATURE);

	/* Look for partitions in two passes: first the primaries and the
	 * logicals of extended ones, then the sub-tables of primaries. */
	state->next = MSDOS_LOGICAL_FIRST;
	p = table_of(data);
	for (slot = 1; slot <= 4; slot++, p++) {
		u64 start = start_sect(p) * sector_size;
		u64 size = nr_sects(p) * sector_size;

		if (!size)
			continue;
		if (is_extended_partition(p)) {
			/* Only the first bytes of an extended partition are
			 * reachable through its own device: enough for a
			 * boot loader, nothing that clashes with the
			 * logical partitions. */
			u64 n = 2;

			n = min(size, max(sector_size, n));
			put_partition(state, slot, start, n);

			strlcat(state->pp_buf, " <", PARTITION_REPORT_SIZE);
			parse_extended(state, start, size, disksig);
			strlcat(state->pp_buf, " >", PARTITION_REPORT_SIZE);
			continue;
		}
		put_partition(state, slot, start, size);
		/* A disk with fewer numbers than primaries has no slot for
		 * the rest. */
		if (slot < state->limit) {
			set_info(state, slot, disksig);
			if (p->sys_ind == KOVRA_RAID_PARTITION)
				state->parts[slot].flags = ADDPART_FLAG_RAID;
		}
		if (p->sys_ind == DM6_PARTITION)
			strlcat(state->pp_buf, "[DM]", PARTITION_REPORT_SIZE);
		if (p->sys_ind == EZD_PARTITION)
			strlcat(state->pp_buf, "[EZD]", PARTITION_REPORT_SIZE);
	}

	strlcat(state->pp_buf, "\n", PARTITION_REPORT_SIZE);

	/* second pass - output for each on a separate line */
	p = table_of(data);
	for (slot = 1; slot <= 4; slot++, p++) {
		unsigned char id = p->sys_ind;
		int n;

		if (!nr_sects(p))
			continue;
		for (n = 0; subtypes[n].parse && id != subtypes[n].id; n++)
			;
		if (!subtypes[n].parse)
			continue;
		subtypes[n].parse(state, start_sect(p) * sector_size, nr_sects(p) * sector_size,
				  slot);
	}
	put_dev_sector(sect);
	return 1;
}

KOVRA_END_DECLS

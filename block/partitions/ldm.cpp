/* Windows dynamic disks.  An MS-DOS entry of type 0x42 announces a logical
 * disk manager database at the end of the disk: three PRIVHEADs, four
 * TOCBLOCKs and a VMDB describe a stream of VBLK records (disk groups,
 * disks, volumes, components, partitions), some of them split over several
 * VBLKs.  Only the partitions that lie on this disk become slots. */
#include "ldm.h"

#include <kovra/byteorder.h>
#include <kovra/fs.h>
#include <kovra/partitions.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/uuid.h>

KOVRA_BEGIN_DECLS

#define ldm_info(f, ...) _ldm_printk(KERN_INFO, __func__, f, ##__VA_ARGS__)
#define ldm_error(f, ...) _ldm_printk(KERN_ERR, __func__, f, ##__VA_ARGS__)
#define ldm_crit(f, ...) _ldm_printk(KERN_CRIT, __func__, f, ##__VA_ARGS__)

static inline u16 ldm_be16(const u8 *p)
{
	return get_unaligned_be16(p);
}

static inline u32 ldm_be32(const u8 *p)
{
	return get_unaligned_be32(p);
}

static inline u64 ldm_be64(const u8 *p)
{
	return (u64)get_unaligned_be32(p) << 32 | get_unaligned_be32(p + 4);
}

/* A range [start, start + size) that ends beyond limit, without letting
 * the sum wrap round. */
static bool ldm_beyond(u64 start, u64 size, u64 limit)
{
	return start > limit || size > limit - start;
}

/* The GUID text is parsed in the order it is written, which is the order
 * of the raw identifiers in the disk records. */
static bool ldm_parse_guid(const u8 *src, u8 *dest)
{
	uuid_be id;

	if (uuid_be_to_bin((const char *)src, &id))
		return false;
	memcpy(dest, id.b, GUID_SIZE);
	return true;
}

static bool ldm_parse_privhead(const u8 *data, struct privhead *ph)
{
	if (memcmp(data, "PRIVHEAD", 8)) {
		ldm_error("Cannot find PRIVHEAD structure. LDM database is corrupt. Aborting.");
		return false;
	}
	ph->ver_major = ldm_be16(data + 0x000C);
	ph->ver_minor = ldm_be16(data + 0x000E);
	ph->logical_disk_start = ldm_be64(data + 0x011B);
	ph->logical_disk_size = ldm_be64(data + 0x0123);
	ph->config_start = ldm_be64(data + 0x012B);
	ph->config_size = ldm_be64(data + 0x0133);

	if (ph->ver_major != 2 || (ph->ver_minor != 11 && ph->ver_minor != 12)) {
		ldm_error("Expected PRIVHEAD version 2.11 or 2.12, got %d.%d. Aborting.",
			  ph->ver_major, ph->ver_minor);
		return false;
	}
	if (ph->config_size != LDM_DB_SIZE)
		ldm_info("Database is normally %u bytes, it claims to be %llu bytes.", LDM_DB_SIZE,
			 (unsigned long long)ph->config_size);
	if (!ph->logical_disk_size ||
	    ldm_beyond(ph->logical_disk_start, ph->logical_disk_size, ph->config_start)) {
		ldm_error("PRIVHEAD disk size doesn't match real disk size");
		return false;
	}
	if (!ldm_parse_guid(data + 0x0030, ph->disk_id)) {
		ldm_error("PRIVHEAD contains an invalid GUID.");
		return false;
	}
	return true;
}

static bool ldm_parse_tocblock(const u8 *data, struct tocblock *toc)
{
	if (memcmp(data, "TOCBLOCK", 8)) {
		ldm_crit("Cannot find TOCBLOCK, database may be corrupt.");
		return false;
	}
	memcpy(toc->bitmap1_name, data + 0x24, sizeof(toc->bitmap1_name) - 1);
	toc->bitmap1_name[sizeof(toc->bitmap1_name) - 1] = 0;
	toc->bitmap1_start = ldm_be64(data + 0x2E);
	toc->bitmap1_size = ldm_be64(data + 0x36);
	if (strncmp((const char *)toc->bitmap1_name, "config", sizeof(toc->bitmap1_name))) {
		ldm_crit("TOCBLOCK's first bitmap is '%s', should be '%s'.", toc->bitmap1_name,
			 "config");
		return false;
	}
	memcpy(toc->bitmap2_name, data + 0x46, sizeof(toc->bitmap2_name) - 1);
	toc->bitmap2_name[sizeof(toc->bitmap2_name) - 1] = 0;
	toc->bitmap2_start = ldm_be64(data + 0x50);
	toc->bitmap2_size = ldm_be64(data + 0x58);
	if (strncmp((const char *)toc->bitmap2_name, "log", sizeof(toc->bitmap2_name))) {
		ldm_crit("TOCBLOCK's second bitmap is '%s', should be '%s'.", toc->bitmap2_name,
			 "log");
		return false;
	}
	return true;
}

/* A VBLK smaller than its own 16-byte header could not be walked without
 * reading past it, so such a size is refused with the zero one. */
static bool ldm_parse_vmdb(const u8 *data, struct vmdb *vm)
{
	if (memcmp(data, "VMDB", 4)) {
		ldm_crit("Cannot find the VMDB, database may be corrupt.");
		return false;
	}
	vm->ver_major = ldm_be16(data + 0x12);
	vm->ver_minor = ldm_be16(data + 0x14);
	if (vm->ver_major != 4 || vm->ver_minor != 10) {
		ldm_error("Expected VMDB version %d.%d, got %d.%d. Aborting.", 4, 10, vm->ver_major,
			  vm->ver_minor);
		return false;
	}
	vm->vblk_size = ldm_be32(data + 0x08);
	if (vm->vblk_size < VBLK_SIZE_HEAD) {
		ldm_error("Illegal VBLK size");
		return false;
	}
	vm->vblk_offset = ldm_be32(data + 0x0C);
	vm->last_vblk_seq = ldm_be32(data + 0x04);
	return true;
}

static bool ldm_compare_privheads(const struct privhead *ph1, const struct privhead *ph2)
{
	return ph1->ver_major == ph2->ver_major && ph1->ver_minor == ph2->ver_minor &&
	       ph1->logical_disk_start == ph2->logical_disk_start &&
	       ph1->logical_disk_size == ph2->logical_disk_size &&
	       ph1->config_start == ph2->config_start && ph1->config_size == ph2->config_size &&
	       !memcmp(ph1->disk_id, ph2->disk_id, GUID_SIZE);
}

static bool ldm_compare_tocblocks(const struct tocblock *toc1, const struct tocblock *toc2)
{
	return toc1->bitmap1_start == toc2->bitmap1_start &&
	       toc1->bitmap1_size == toc2->bitmap1_size &&
	       toc1->bitmap2_start == toc2->bitmap2_start &&
	       toc1->bitmap2_size == toc2->bitmap2_size &&
	       !strncmp((const char *)toc1->bitmap1_name, (const char *)toc2->bitmap1_name,
			sizeof(toc1->bitmap1_name)) &&
	       !strncmp((const char *)toc1->bitmap2_name, (const char *)toc2->bitmap2_name,
			sizeof(toc1->bitmap2_name));
}

static u64 ldm_disk_sectors(struct parsed_partitions *state)
{
	if (!state->bdev || !state->bdev->bd_inode)
		return 0;
	return (u64)i_size_read(state->bdev->bd_inode) >> 9;
}

static bool ldm_validate_privheads(struct parsed_partitions *state, struct privhead *ph1)
{
	static const int off[3] = { OFF_PRIV1, OFF_PRIV2, OFF_PRIV3 };
	struct privhead *ph[3] = { ph1 };
	bool result = false;
	u64 num_sects;

	ph[1] = (struct privhead *)kzalloc(2 * sizeof(*ph1), GFP_KERNEL);
	if (!ph[1]) {
		ldm_crit("Out of memory.");
		return false;
	}
	ph[2] = ph[1] + 1;

	for (int i = 0; i < 3; i++) {
		Sector sect;
		u64 n = i ? ph[0]->config_start + off[i] : (u64)off[i];
		unsigned char *data = read_part_sector(state, n, &sect);
		bool parsed;

		if (!data) {
			ldm_crit("Disk read failed.");
			goto out;
		}
		parsed = ldm_parse_privhead(data, ph[i]);
		put_dev_sector(sect);
		if (!parsed) {
			ldm_error("Cannot find PRIVHEAD %d.", i + 1);
			if (i < 2)
				goto out;
			/* The last copy is missing on some odd-sized disks. */
			break;
		}
	}

	num_sects = ldm_disk_sectors(state);
	if (ph[0]->config_start > num_sects ||
	    ldm_beyond(ph[0]->config_start, ph[0]->config_size, num_sects)) {
		ldm_crit("Database extends beyond the end of the disk.");
		goto out;
	}
	if (ph[0]->logical_disk_start > ph[0]->config_start ||
	    ldm_beyond(ph[0]->logical_disk_start, ph[0]->logical_disk_size, ph[0]->config_start)) {
		ldm_crit("Disk and database overlap.");
		goto out;
	}
	if (!ldm_compare_privheads(ph[0], ph[1])) {
		ldm_crit("Primary and backup PRIVHEADs don't match.");
		goto out;
	}
	result = true;
out:
	kfree(ph[1]);
	return result;
}

static bool ldm_validate_tocblocks(struct parsed_partitions *state, u64 base, struct ldmdb *ldb)
{
	static const int off[4] = { OFF_TOCB1, OFF_TOCB2, OFF_TOCB3, OFF_TOCB4 };
	struct tocblock *tb[4];
	struct privhead *ph = &ldb->ph;
	int nr_tbs = 0;
	bool result = false;

	tb[0] = (struct tocblock *)kcalloc(4, sizeof(*tb[0]), GFP_KERNEL);
	if (!tb[0]) {
		ldm_crit("Out of memory.");
		return false;
	}
	tb[1] = tb[0] + 1;
	tb[2] = tb[0] + 2;
	tb[3] = tb[0] + 3;

	/* Whichever copies are readable and sound count, in reading order. */
	for (int i = 0; i < 4; i++) {
		Sector sect;
		unsigned char *data = read_part_sector(state, base + off[i], &sect);

		if (!data) {
			ldm_error("Disk read failed for TOCBLOCK %d.", i);
			continue;
		}
		if (ldm_parse_tocblock(data, tb[nr_tbs]))
			nr_tbs++;
		put_dev_sector(sect);
	}
	if (!nr_tbs) {
		ldm_crit("Failed to find a valid TOCBLOCK.");
		goto err;
	}
	if (ldm_beyond(tb[0]->bitmap1_start, tb[0]->bitmap1_size, ph->config_size) ||
	    ldm_beyond(tb[0]->bitmap2_start, tb[0]->bitmap2_size, ph->config_size)) {
		ldm_crit("The bitmaps are out of range.  Giving up.");
		goto err;
	}
	for (int i = 1; i < nr_tbs; i++) {
		if (!ldm_compare_tocblocks(tb[0], tb[i])) {
			ldm_crit("TOCBLOCKs 0 and %d do not match.", i);
			goto err;
		}
	}
	ldb->toc = *tb[0];
	result = true;
err:
	kfree(tb[0]);
	return result;
}

static bool ldm_validate_vmdb(struct parsed_partitions *state, u64 base, struct ldmdb *ldb)
{
	struct vmdb *vm = &ldb->vm;
	Sector sect;
	unsigned char *data;
	bool result = false;

	data = read_part_sector(state, base + OFF_VMDB, &sect);
	if (!data) {
		ldm_crit("Disk read failed.");
		return false;
	}
	if (!ldm_parse_vmdb(data, vm))
		goto out;
	if (ldm_be16(data + 0x10) != 0x01) {
		ldm_crit("Database is not in a consistent state.  Aborting.");
		goto out;
	}
	if (vm->vblk_offset != 512)
		ldm_info("VBLKs start at offset 0x%04x.", vm->vblk_offset);

	/* The stream's extent is computed in 32 bits, here and in the walk. */
	if ((u64)(u32)(vm->vblk_size * vm->last_vblk_seq) > (ldb->toc.bitmap1_size << 9)) {
		ldm_crit("VMDB exceeds allowed size specified by TOCBLOCK.  Database is corrupt.  "
			 "Aborting.");
		goto out;
	}
	result = true;
out:
	put_dev_sector(sect);
	return result;
}

static bool ldm_validate_partition_table(struct parsed_partitions *state)
{
	Sector sect;
	unsigned char *data = read_part_sector(state, 0, &sect);
	bool result = false;

	if (!data) {
		ldm_info("Disk read failed.");
		return false;
	}
	if (data[510] != 0x55 || data[511] != 0xAA)
		goto out;
	for (int i = 0; i < 4; i++) {
		if (data[446 + 16 * i + 4] == LDM_PARTITION) {
			result = true;
			break;
		}
	}
out:
	put_dev_sector(sect);
	return result;
}

/* Where the field after the one at base + offset starts, relative to base,
 * or -1 when that field does not lie inside the buffer. */
static int ldm_relative(const u8 *buffer, int buflen, int base, int offset)
{
	base += offset;
	if (!buffer || offset < 0 || base >= buflen) {
		if (!buffer)
			ldm_error("!buffer");
		if (offset < 0)
			ldm_error("offset (%d) < 0", offset);
		if (base >= buflen)
			ldm_error("base (%d) > buflen (%d)", base, buflen);
		return -1;
	}
	if (base + buffer[base] >= buflen) {
		ldm_error("base (%d) + buffer[base] (%d) >= buflen (%d)", base, buffer[base], buflen);
		return -1;
	}
	return buffer[base] + offset + 1;
}

static u64 ldm_get_vnum(const u8 *block)
{
	u64 tmp = 0;
	u8 length = *block++;

	if (length && length <= 8) {
		while (length--)
			tmp = (tmp << 8) | *block++;
	} else {
		ldm_error("Illegal length %d.", length);
	}
	return tmp;
}

static int ldm_get_vstr(const u8 *block, u8 *buffer, int buflen)
{
	int length = block[0];

	if (length >= buflen) {
		ldm_error("Truncating string %d -> %d.", length, buflen);
		length = buflen - 1;
	}
	memcpy(buffer, block + 1, length);
	buffer[length] = 0;
	return length;
}

static bool ldm_parse_cmp3(const u8 *buffer, int buflen, struct vblk *vb)
{
	int r_objid, r_name, r_vstate, r_child, r_parent, r_stripe, r_cols, len;
	struct vblk_comp *comp = &vb->comp;

	r_objid = ldm_relative(buffer, buflen, 0x18, 0);
	r_name = ldm_relative(buffer, buflen, 0x18, r_objid);
	r_vstate = ldm_relative(buffer, buflen, 0x18, r_name);
	r_child = ldm_relative(buffer, buflen, 0x1D, r_vstate);
	r_parent = ldm_relative(buffer, buflen, 0x2D, r_child);

	if (buffer[0x12] & VBLK_FLAG_COMP_STRIPE) {
		r_stripe = ldm_relative(buffer, buflen, 0x2E, r_parent);
		r_cols = ldm_relative(buffer, buflen, 0x2E, r_stripe);
		len = r_cols;
	} else {
		r_stripe = 0;
		len = r_parent;
	}
	if (len < 0)
		return false;
	len += VBLK_SIZE_CMP3;
	if (len != (int)ldm_be32(buffer + 0x14))
		return false;

	ldm_get_vstr(buffer + 0x18 + r_name, comp->state, sizeof(comp->state));
	comp->type = buffer[0x18 + r_vstate];
	comp->children = ldm_get_vnum(buffer + 0x1D + r_vstate);
	comp->parent_id = ldm_get_vnum(buffer + 0x2D + r_child);
	comp->chunksize = r_stripe ? ldm_get_vnum(buffer + r_parent + 0x2E) : 0;
	return true;
}

static bool ldm_parse_dgr3(const u8 *buffer, int buflen, struct vblk *vb)
{
	int r_objid, r_name, r_diskid, r_id1, r_id2, len;

	r_objid = ldm_relative(buffer, buflen, 0x18, 0);
	r_name = ldm_relative(buffer, buflen, 0x18, r_objid);
	r_diskid = ldm_relative(buffer, buflen, 0x18, r_name);

	if (buffer[0x12] & VBLK_FLAG_DGR3_IDS) {
		r_id1 = ldm_relative(buffer, buflen, 0x24, r_diskid);
		r_id2 = ldm_relative(buffer, buflen, 0x24, r_id1);
		len = r_id2;
	} else {
		len = r_diskid;
	}
	if (len < 0)
		return false;
	len += VBLK_SIZE_DGR3;
	if (len != (int)ldm_be32(buffer + 0x14))
		return false;

	ldm_get_vstr(buffer + 0x18 + r_name, vb->dgrp.disk_id, sizeof(vb->dgrp.disk_id));
	return true;
}

static bool ldm_parse_dgr4(const u8 *buffer, int buflen, struct vblk *vb)
{
	int r_objid, r_name, r_id1, r_id2, len;

	(void)vb;
	r_objid = ldm_relative(buffer, buflen, 0x18, 0);
	r_name = ldm_relative(buffer, buflen, 0x18, r_objid);

	if (buffer[0x12] & VBLK_FLAG_DGR4_IDS) {
		r_id1 = ldm_relative(buffer, buflen, 0x44, r_name);
		r_id2 = ldm_relative(buffer, buflen, 0x44, r_id1);
		len = r_id2;
	} else {
		len = r_name;
	}
	if (len < 0)
		return false;
	len += VBLK_SIZE_DGR4;
	return len == (int)ldm_be32(buffer + 0x14);
}

/* The identifier's text must fill its whole field: anything shorter is no
 * GUID, and reading 36 characters of it would leave the record. */
static bool ldm_parse_dsk3(const u8 *buffer, int buflen, struct vblk *vb)
{
	int r_objid, r_name, r_diskid, r_altname, len;
	struct vblk_disk *disk = &vb->disk;

	r_objid = ldm_relative(buffer, buflen, 0x18, 0);
	r_name = ldm_relative(buffer, buflen, 0x18, r_objid);
	r_diskid = ldm_relative(buffer, buflen, 0x18, r_name);
	r_altname = ldm_relative(buffer, buflen, 0x18, r_diskid);
	len = r_altname;
	if (len < 0)
		return false;
	len += VBLK_SIZE_DSK3;
	if (len != (int)ldm_be32(buffer + 0x14))
		return false;

	ldm_get_vstr(buffer + 0x18 + r_diskid, disk->alt_name, sizeof(disk->alt_name));
	if (buffer[0x18 + r_name] < UUID_STRING_LEN)
		return false;
	return ldm_parse_guid(buffer + 0x19 + r_name, disk->disk_id);
}

static bool ldm_parse_dsk4(const u8 *buffer, int buflen, struct vblk *vb)
{
	int r_objid, r_name, len;

	r_objid = ldm_relative(buffer, buflen, 0x18, 0);
	r_name = ldm_relative(buffer, buflen, 0x18, r_objid);
	len = r_name;
	if (len < 0)
		return false;
	len += VBLK_SIZE_DSK4;
	if (len != (int)ldm_be32(buffer + 0x14))
		return false;

	memcpy(vb->disk.disk_id, buffer + 0x18 + r_name, GUID_SIZE);
	return true;
}

static bool ldm_parse_prt3(const u8 *buffer, int buflen, struct vblk *vb)
{
	int r_objid, r_name, r_size, r_parent, r_diskid, r_index, len;
	struct vblk_part *part = &vb->part;

	r_objid = ldm_relative(buffer, buflen, 0x18, 0);
	if (r_objid < 0) {
		ldm_error("r_objid %d < 0", r_objid);
		return false;
	}
	r_name = ldm_relative(buffer, buflen, 0x18, r_objid);
	if (r_name < 0) {
		ldm_error("r_name %d < 0", r_name);
		return false;
	}
	r_size = ldm_relative(buffer, buflen, 0x34, r_name);
	if (r_size < 0) {
		ldm_error("r_size %d < 0", r_size);
		return false;
	}
	r_parent = ldm_relative(buffer, buflen, 0x34, r_size);
	if (r_parent < 0) {
		ldm_error("r_parent %d < 0", r_parent);
		return false;
	}
	r_diskid = ldm_relative(buffer, buflen, 0x34, r_parent);
	if (r_diskid < 0) {
		ldm_error("r_diskid %d < 0", r_diskid);
		return false;
	}
	if (buffer[0x12] & VBLK_FLAG_PART_INDEX) {
		r_index = ldm_relative(buffer, buflen, 0x34, r_diskid);
		if (r_index < 0) {
			ldm_error("r_index %d < 0", r_index);
			return false;
		}
		len = r_index;
	} else {
		len = r_diskid;
	}
	len += VBLK_SIZE_PRT3;
	if (len > (int)ldm_be32(buffer + 0x14)) {
		ldm_error("len %d > BE32(buffer + 0x14) %d", len, (int)ldm_be32(buffer + 0x14));
		return false;
	}

	part->start = ldm_be64(buffer + 0x24 + r_name);
	part->volume_offset = ldm_be64(buffer + 0x2C + r_name);
	part->size = ldm_get_vnum(buffer + 0x34 + r_name);
	part->parent_id = ldm_get_vnum(buffer + 0x34 + r_size);
	part->disk_id = ldm_get_vnum(buffer + 0x34 + r_parent);
	if ((buffer[0x12] & VBLK_FLAG_PART_INDEX) && 0x35 + r_diskid < buflen)
		part->partnum = buffer[0x35 + r_diskid];
	else
		part->partnum = 0;
	return true;
}

static bool ldm_parse_vol5(const u8 *buffer, int buflen, struct vblk *vb)
{
	int r_objid, r_name, r_vtype, r_disable_drive_letter, r_child, r_size;
	int r_id1, r_id2, r_size2, r_drive, len;
	struct vblk_volu *volu = &vb->volu;

	r_objid = ldm_relative(buffer, buflen, 0x18, 0);
	if (r_objid < 0) {
		ldm_error("r_objid %d < 0", r_objid);
		return false;
	}
	r_name = ldm_relative(buffer, buflen, 0x18, r_objid);
	if (r_name < 0) {
		ldm_error("r_name %d < 0", r_name);
		return false;
	}
	r_vtype = ldm_relative(buffer, buflen, 0x18, r_name);
	if (r_vtype < 0) {
		ldm_error("r_vtype %d < 0", r_vtype);
		return false;
	}
	r_disable_drive_letter = ldm_relative(buffer, buflen, 0x18, r_vtype);
	if (r_disable_drive_letter < 0) {
		ldm_error("r_disable_drive_letter %d < 0", r_disable_drive_letter);
		return false;
	}
	r_child = ldm_relative(buffer, buflen, 0x2D, r_disable_drive_letter);
	if (r_child < 0) {
		ldm_error("r_child %d < 0", r_child);
		return false;
	}
	r_size = ldm_relative(buffer, buflen, 0x3D, r_child);
	if (r_size < 0) {
		ldm_error("r_size %d < 0", r_size);
		return false;
	}
	r_id1 = r_size;
	if (buffer[0x12] & VBLK_FLAG_VOLU_ID1) {
		r_id1 = ldm_relative(buffer, buflen, 0x52, r_size);
		if (r_id1 < 0) {
			ldm_error("r_id1 %d < 0", r_id1);
			return false;
		}
	}
	r_id2 = r_id1;
	if (buffer[0x12] & VBLK_FLAG_VOLU_ID2) {
		r_id2 = ldm_relative(buffer, buflen, 0x52, r_id1);
		if (r_id2 < 0) {
			ldm_error("r_id2 %d < 0", r_id2);
			return false;
		}
	}
	r_size2 = r_id2;
	if (buffer[0x12] & VBLK_FLAG_VOLU_SIZE) {
		r_size2 = ldm_relative(buffer, buflen, 0x52, r_id2);
		if (r_size2 < 0) {
			ldm_error("r_size2 %d < 0", r_size2);
			return false;
		}
	}
	r_drive = r_size2;
	if (buffer[0x12] & VBLK_FLAG_VOLU_DRIVE) {
		r_drive = ldm_relative(buffer, buflen, 0x52, r_size2);
		if (r_drive < 0) {
			ldm_error("r_drive %d < 0", r_drive);
			return false;
		}
	}
	len = r_drive + VBLK_SIZE_VOL5;
	if (len > (int)ldm_be32(buffer + 0x14)) {
		ldm_error("len %d > BE32(buffer + 0x14) %d", len, (int)ldm_be32(buffer + 0x14));
		return false;
	}

	ldm_get_vstr(buffer + 0x18 + r_name, volu->volume_type, sizeof(volu->volume_type));
	memcpy(volu->volume_state, buffer + 0x18 + r_disable_drive_letter,
	       sizeof(volu->volume_state));
	volu->size = ldm_get_vnum(buffer + 0x3D + r_child);
	volu->partition_type = buffer[0x41 + r_size];
	memcpy(volu->guid, buffer + 0x42 + r_size, sizeof(volu->guid));
	if (buffer[0x12] & VBLK_FLAG_VOLU_DRIVE)
		ldm_get_vstr(buffer + 0x52 + r_size, volu->drive_hint, sizeof(volu->drive_hint));
	return true;
}

/* The record length at 0x14 counts the bytes after the 0x18-byte header;
 * a record claiming more than its buffer holds is refused before any type
 * parser trusts that length to keep its fixed-place fields inside. */
static bool ldm_ldmdb_add(const u8 *data, int len, struct ldmdb *ldb)
{
	struct vblk *vb;
	struct list_head *item;
	bool result = false;
	int r_objid, name;

	vb = (struct vblk *)kzalloc(sizeof(*vb), GFP_KERNEL);
	if (!vb) {
		ldm_crit("Out of memory.");
		return false;
	}
	r_objid = ldm_relative(data, len, 0x18, 0);
	if (r_objid < 0) {
		ldm_error("VBLK header is corrupt.");
		kfree(vb);
		return false;
	}
	vb->flags = data[0x12];
	vb->type = data[0x13];
	vb->obj_id = ldm_get_vnum(data + 0x18);
	name = 0x18 + r_objid;
	if (name < len && name + data[name] < len)
		ldm_get_vstr(data + name, vb->name, sizeof(vb->name));

	if ((u64)ldm_be32(data + 0x14) + 0x18 <= (u64)len) {
		switch (vb->type) {
		case VBLK_CMP3:
			result = ldm_parse_cmp3(data, len, vb);
			break;
		case VBLK_DSK3:
			result = ldm_parse_dsk3(data, len, vb);
			break;
		case VBLK_DSK4:
			result = ldm_parse_dsk4(data, len, vb);
			break;
		case VBLK_DGR3:
			result = ldm_parse_dgr3(data, len, vb);
			break;
		case VBLK_DGR4:
			result = ldm_parse_dgr4(data, len, vb);
			break;
		case VBLK_PRT3:
			result = ldm_parse_prt3(data, len, vb);
			break;
		case VBLK_VOL5:
			result = ldm_parse_vol5(data, len, vb);
			break;
		}
	}
	if (!result) {
		ldm_error("Failed to parse VBLK 0x%llx (type: 0x%02x).",
			  (unsigned long long)vb->obj_id, vb->type);
		kfree(vb);
		return false;
	}

	switch (vb->type) {
	case VBLK_DGR3:
	case VBLK_DGR4:
		list_add(&vb->list, &ldb->v_dgrp);
		break;
	case VBLK_DSK3:
	case VBLK_DSK4:
		list_add(&vb->list, &ldb->v_disk);
		break;
	case VBLK_VOL5:
		list_add(&vb->list, &ldb->v_volu);
		break;
	case VBLK_CMP3:
		list_add(&vb->list, &ldb->v_comp);
		break;
	case VBLK_PRT3:
		/* A disk's partitions stay in the order of their starts. */
		list_for_each(item, &ldb->v_part) {
			struct vblk *v = list_entry(item, struct vblk, list);

			if (v->part.disk_id == vb->part.disk_id && v->part.start > vb->part.start) {
				list_add_tail(&vb->list, &v->list);
				return true;
			}
		}
		list_add_tail(&vb->list, &ldb->v_part);
		break;
	}
	return true;
}

static bool ldm_frag_add(const u8 *data, int size, struct list_head *frags)
{
	struct frag *f;
	struct list_head *item;
	int rec, num, group;

	if (size < 2 * VBLK_SIZE_HEAD) {
		ldm_error("Value of size is to small.");
		return false;
	}
	group = (int)ldm_be32(data + 0x08);
	rec = ldm_be16(data + 0x0C);
	num = ldm_be16(data + 0x0E);
	if (num < 1 || num > 4) {
		ldm_error("A VBLK claims to have %d parts.", num);
		return false;
	}
	if (rec >= num) {
		ldm_error("REC value (%d) exceeds NUM value (%d)", rec, num);
		return false;
	}

	list_for_each(item, frags) {
		f = list_entry(item, struct frag, list);
		if ((int)f->group == group)
			goto found;
	}

	/* Zeroed: the reassembled record is shorter than its buffer. */
	f = (struct frag *)kzalloc(sizeof(*f) + (size_t)size * num, GFP_KERNEL);
	if (!f) {
		ldm_crit("Out of memory.");
		return false;
	}
	f->group = group;
	f->num = num;
	f->rec = rec;
	f->map = (u8)(0xFF << num);
	list_add_tail(&f->list, frags);
found:
	if (rec >= f->num) {
		ldm_error("REC value (%d) exceeds NUM value (%d)", rec, f->num);
		return false;
	}
	if (f->map & (1 << rec)) {
		ldm_error("Duplicate VBLK, part %d.", rec);
		f->map &= 0x7F;	/* the group can never complete now */
		return false;
	}
	f->map |= (1 << rec);
	if (!rec)
		memcpy(f->data, data, VBLK_SIZE_HEAD);
	data += VBLK_SIZE_HEAD;
	size -= VBLK_SIZE_HEAD;
	memcpy(f->data + VBLK_SIZE_HEAD + rec * size, data, size);
	return true;
}

static void ldm_frag_free(struct list_head *list)
{
	struct list_head *item, *tmp;

	list_for_each_safe(item, tmp, list) {
		list_del(item);
		kfree(list_entry(item, struct frag, list));
	}
}

static bool ldm_get_vblks(struct parsed_partitions *state, u64 base, struct ldmdb *ldb)
{
	u32 size = ldb->vm.vblk_size;
	u32 perbuf = 512 / size;
	u32 skip = ldb->vm.vblk_offset >> 9;
	u32 finish = (u32)(size * ldb->vm.last_vblk_seq) >> 9;
	struct list_head frags, *item;
	bool result = false;

	INIT_LIST_HEAD(&frags);
	for (u32 s = skip; s < finish; s++) {
		Sector sect;
		unsigned char *data = read_part_sector(state, base + OFF_VMDB + s, &sect);

		if (!data) {
			ldm_crit("Disk read failed.");
			goto out;
		}
		for (u32 v = 0; v < perbuf; v++, data += size) {
			int recs;

			if (memcmp(data, "VBLK", 4)) {
				ldm_error("Expected to find a VBLK.");
				put_dev_sector(sect);
				goto out;
			}
			recs = ldm_be16(data + 0x0E);
			if (recs == 1) {
				if (!ldm_ldmdb_add(data, size, ldb)) {
					put_dev_sector(sect);
					goto out;
				}
			} else if (recs > 1) {
				if (!ldm_frag_add(data, size, &frags)) {
					put_dev_sector(sect);
					goto out;
				}
			}
			/* A count of 0 marks an unused slot. */
		}
		put_dev_sector(sect);
	}
	/* Every split record must have arrived whole. */
	list_for_each(item, &frags) {
		struct frag *f = list_entry(item, struct frag, list);

		if (f->map != 0xFF) {
			ldm_error("VBLK group %d is incomplete (0x%02x).", f->group, f->map);
			goto out;
		}
		if (!ldm_ldmdb_add(f->data, f->num * ldb->vm.vblk_size, ldb))
			goto out;
	}
	result = true;
out:
	ldm_frag_free(&frags);
	return result;
}

static void ldm_free_vblks(struct list_head *lh)
{
	struct list_head *item, *tmp;

	list_for_each_safe(item, tmp, lh) {
		list_del(item);
		kfree(list_entry(item, struct vblk, list));
	}
}

static struct vblk *ldm_get_disk_objid(const struct ldmdb *ldb)
{
	struct list_head *item;

	list_for_each(item, &ldb->v_disk) {
		struct vblk *v = list_entry(item, struct vblk, list);

		if (!memcmp(v->disk.disk_id, ldb->ph.disk_id, GUID_SIZE))
			return v;
	}
	return nullptr;
}

static bool ldm_create_data_partitions(struct parsed_partitions *pp, const struct ldmdb *ldb)
{
	struct list_head *item;
	struct vblk *disk;
	int part_num = 1;

	disk = ldm_get_disk_objid(ldb);
	if (!disk) {
		ldm_crit("Can't find the ID of this disk in the database.");
		return false;
	}

	strlcat(pp->pp_buf, " [LDM]", PARTITION_REPORT_SIZE);
	list_for_each(item, &ldb->v_part) {
		struct vblk *vb = list_entry(item, struct vblk, list);
		const struct vblk_part *part = &vb->part;

		if (part->disk_id != disk->obj_id)
			continue;
		put_partition(pp, part_num, ldb->ph.logical_disk_start + part->start, part->size);
		part_num++;
	}
	strlcat(pp->pp_buf, "\n", PARTITION_REPORT_SIZE);
	return true;
}

int ldm_partition(struct parsed_partitions *state)
{
	struct ldmdb *ldb;
	u64 base;
	int result = -1;

	if (!ldm_validate_partition_table(state))
		return 0;

	ldb = (struct ldmdb *)kmalloc(sizeof(*ldb), GFP_KERNEL);
	if (!ldb) {
		ldm_crit("Out of memory.");
		goto out;
	}
	if (!ldm_validate_privheads(state, &ldb->ph))
		goto out;

	base = ldb->ph.config_start;
	if (!ldm_validate_tocblocks(state, base, ldb) || !ldm_validate_vmdb(state, base, ldb))
		goto out;

	INIT_LIST_HEAD(&ldb->v_dgrp);
	INIT_LIST_HEAD(&ldb->v_disk);
	INIT_LIST_HEAD(&ldb->v_volu);
	INIT_LIST_HEAD(&ldb->v_comp);
	INIT_LIST_HEAD(&ldb->v_part);

	if (!ldm_get_vblks(state, base, ldb)) {
		ldm_crit("Failed to read the VBLKs from the database.");
		goto cleanup;
	}
	if (ldm_create_data_partitions(state, ldb))
		result = 1;
cleanup:
	ldm_free_vblks(&ldb->v_dgrp);
	ldm_free_vblks(&ldb->v_disk);
	ldm_free_vblks(&ldb->v_volu);
	ldm_free_vblks(&ldb->v_comp);
	ldm_free_vblks(&ldb->v_part);
out:
	kfree(ldb);
	return result;
}

KOVRA_END_DECLS

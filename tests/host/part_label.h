/* Writers of on-disk partition labels for the host tests of the table
 * readers, built from the layouts the readers know (byte order helpers,
 * the MS-DOS boot record and its extended chain).  Readers of other
 * labels add their writers in files of their own. */
#ifndef KOVRA_TESTS_HOST_PART_LABEL_H
#define KOVRA_TESTS_HOST_PART_LABEL_H

#include "part_env.h"
#include <initializer_list>
#include <stdint.h>
#include <string.h>
#include <vector>

inline void put_le16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

inline void put_le32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

inline void put_be16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}

inline void put_be32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (24 - 8 * i));
}

inline uint32_t get_be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* One MS-DOS table entry; start and size in logical blocks. */
struct MbrEntry {
	uint8_t type;
	uint32_t start;
	uint32_t size;
	uint8_t boot = 0;
};

/* The four entries of a boot record (MBR or EBR) at sector, with the
 * 0x55AA signature; signature is the MBR's disk signature. */
inline void label_mbr(PartDisk &d, uint64_t sector, std::initializer_list<MbrEntry> entries,
		      uint32_t signature = 0)
{
	uint8_t *s = d.sector(sector);
	int i = 0;

	memset(s + 446, 0, 64);
	for (const MbrEntry &e : entries) {
		uint8_t *p = s + 446 + 16 * i++;

		p[0] = e.boot;
		p[4] = e.type;
		put_le32(p + 8, e.start);
		put_le32(p + 12, e.size);
	}
	put_le32(s + 440, signature);
	s[510] = 0x55;
	s[511] = 0xAA;
}

/* A logical partition of an extended chain: its start relative to its own
 * EBR and its size. */
struct Logical {
	uint32_t offset;
	uint32_t size;
	uint8_t type = 0x83;
};

/* An extended chain at ext (in logical blocks) of one EBR per logical
 * partition, each EBR ebr_step blocks after the previous one; links are
 * relative to ext. */
inline void label_ebr_chain(PartDisk &d, uint32_t ext, uint32_t ebr_step,
			    const std::vector<Logical> &logicals, unsigned int lbs = 512)
{
	uint64_t f = lbs / 512;

	for (size_t k = 0; k < logicals.size(); k++) {
		uint32_t here = ext + (uint32_t)k * ebr_step;
		const Logical &l = logicals[k];

		if (k + 1 < logicals.size())
			label_mbr(d, here * f,
				  { { l.type, l.offset, l.size },
				    { 0x05, (uint32_t)(k + 1) * ebr_step, ebr_step } });
		else
			label_mbr(d, here * f, { { l.type, l.offset, l.size } });
	}
}

/* An Acorn ICS table in sector 0: (start, size) pairs, a zero size
 * after them unless the list fills the sector, and the checksum;
 * checksum_delta spoils it. */
inline void label_ics(PartDisk &d, const std::vector<std::pair<uint32_t, int32_t>> &entries,
		      int checksum_delta = 0)
{
	uint8_t *s = d.sector(0);
	uint32_t sum = 0x50617274;

	memset(s, 0, 512);
	for (size_t i = 0; i < entries.size() && 8 * i + 8 <= 508; i++) {
		put_le32(s + 8 * i, entries[i].first);
		put_le32(s + 8 * i + 4, (uint32_t)entries[i].second);
	}
	for (int i = 0; i < 508; i++)
		sum += s[i];
	put_le32(s + 508, sum + (uint32_t)checksum_delta);
}

/* Makes the first summed words of an Amiga block (RDB or partition
 * block) add up to 0 through the checksum word at byte 8. */
inline void amiga_checksum(uint8_t *b)
{
	uint32_t n = get_be32(b + 4) & 0x7f, sum = 0;

	put_be32(b + 8, 0);
	for (uint32_t i = 0; i < n; i++)
		sum += get_be32(b + 4 * i);
	put_be32(b + 8, (uint32_t)-sum);
}

/* An Amiga RDB at sector rdb_sector with the given block size, heading a
 * partition list at block first. */
inline void label_rdb(PartDisk &d, uint64_t rdb_sector, uint32_t block_bytes, uint32_t first)
{
	uint8_t *b = d.sector(rdb_sector);

	memset(b, 0, 512);
	memcpy(b, "RDSK", 4);
	put_be32(b + 4, 64);
	put_be32(b + 16, block_bytes);
	put_be32(b + 28, first);
	amiga_checksum(b);
}

/* An Amiga partition block at block blk (in block_bytes units). */
struct AmigaPart {
	uint32_t lo_cyl, hi_cyl, heads, blocks_per_track;
	uint32_t next = 0xffffffff;
	const char *dostype = "DOS\x01";
	uint32_t reserved = 2, sectors_per_block = 1;
};

inline void label_amiga_part(PartDisk &d, uint32_t blk, uint32_t block_bytes, const AmigaPart &p)
{
	uint8_t *b = d.sector((uint64_t)blk * (block_bytes / 512));
	uint8_t *env = b + 128;

	memset(b, 0, 512);
	memcpy(b, "PART", 4);
	put_be32(b + 4, 64);
	put_be32(b + 16, p.next);
	put_be32(env + 4 * 3, p.heads);
	put_be32(env + 4 * 4, p.sectors_per_block);
	put_be32(env + 4 * 5, p.blocks_per_track);
	put_be32(env + 4 * 6, p.reserved);
	put_be32(env + 4 * 9, p.lo_cyl);
	put_be32(env + 4 * 10, p.hi_cyl);
	memcpy(env + 4 * 16, p.dostype, 4);
	amiga_checksum(b);
}

/* One Atari partition entry (12 bytes at p). */
inline void atari_entry(uint8_t *p, uint8_t flg, const char *id, uint32_t st, uint32_t siz)
{
	p[0] = flg;
	memcpy(p + 1, id, 3);
	put_be32(p + 4, st);
	put_be32(p + 8, siz);
}

/* Atari root sector entries: the four primaries at 454, the ICD ones at
 * 342. */
inline uint8_t *atari_primary(PartDisk &d, uint64_t sector, int i)
{
	return d.sector(sector) + 454 + 12 * i;
}

inline uint8_t *atari_icd(PartDisk &d, int i)
{
	return d.sector(0) + 342 + 12 * i;
}

#endif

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

#endif

/* Writers of the GUID, dynamic-disk (LDM), Sun, SGI, Mac, OSF, Ultrix and
 * Karma labels for the readers' host tests, from the on-disk layouts
 * (offsets spelled out here, not taken from the readers' structures). */
#ifndef KOVRA_TESTS_HOST_PART_LABEL_MORE_H
#define KOVRA_TESTS_HOST_PART_LABEL_MORE_H

#include "part_label.h"
#include <kovra/fs.h>
#include <stdlib.h>
#include <string>

inline void put_le64(uint8_t *p, uint64_t v)
{
	for (int i = 0; i < 8; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

inline uint32_t get_le32(const uint8_t *p)
{
	return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

inline void put_be64(uint8_t *p, uint64_t v)
{
	for (int i = 0; i < 8; i++)
		p[i] = (uint8_t)(v >> (56 - 8 * i));
}

/* The readers take the device's size from its inode, as a scan of an open
 * disk finds it. */
struct SizedDisk : PartDisk {
	struct inode *inode = (struct inode *)calloc(1, sizeof(struct inode));

	SizedDisk(const char *name, uint64_t nr_sects, unsigned int lbs = 512, int minors = 16)
		: PartDisk(name, nr_sects, lbs, minors)
	{
		inode->i_size = (loff_t)(nr_sects * 512);
		bdev.bd_inode = inode;
	}
	~SizedDisk() { free(inode); }

	/* len bytes at byte offset off of the disk, across sectors. */
	void write(uint64_t off, const void *data, size_t len)
	{
		const uint8_t *src = (const uint8_t *)data;

		while (len) {
			size_t in = off % 512, n = len < 512 - in ? len : 512 - in;

			memcpy(sector(off / 512) + in, src, n);
			src += n;
			off += n;
			len -= n;
		}
	}

	void read(uint64_t off, void *data, size_t len)
	{
		uint8_t *dst = (uint8_t *)data;

		while (len) {
			size_t in = off % 512, n = len < 512 - in ? len : 512 - in;

			memcpy(dst, sector(off / 512) + in, n);
			dst += n;
			off += n;
			len -= n;
		}
	}
};

/* The plain CRC-32 of Ethernet and zlib, bit by bit. */
inline uint32_t crc32_plain(const uint8_t *p, size_t len)
{
	uint32_t crc = 0xFFFFFFFFu;

	while (len--) {
		crc ^= *p++;
		for (int k = 0; k < 8; k++)
			crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
	}
	return ~crc;
}

/* ---- GUID partition tables ---- */

/* A GUID in its text order; stored with the first three groups reversed. */
inline std::array<uint8_t, 16> gpt_guid(const char *text)
{
	static const int order[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
	std::array<uint8_t, 16> g{};
	std::string hex;

	for (const char *c = text; *c; c++)
		if (*c != '-')
			hex += *c;
	for (int i = 0; i < 16; i++)
		g[order[i]] = (uint8_t)std::stoul(hex.substr(2 * i, 2), nullptr, 16);
	return g;
}

#define GPT_TYPE_DATA "0fc63daf-8483-4772-8e79-3d69d8477de4"
#define GPT_TYPE_RAID "a19d880f-05fc-4d3b-a006-743f0f84911e"

struct GptPart {
	uint32_t index;		/* entry number in the array */
	const char *type;
	const char *uuid;
	uint64_t first, last;	/* LBAs, inclusive */
	std::u16string name;
};

/* Both headers of a table in LBA units of the disk's logical block size:
 * primary at 1 with its entries at 2, alternate at alt_lba with its
 * entries just before it; a protective MBR unless mbr is false. */
struct GptImage {
	unsigned int lbs = 512;
	uint64_t alt_lba = 0;	/* 0: the last LBA */
	uint32_t nentries = 128;
	bool mbr = true;
};

inline void gpt_write_header(SizedDisk &d, unsigned int lbs, uint64_t my_lba, uint64_t alt_lba,
			     uint64_t entries_lba, uint64_t first_usable, uint64_t last_usable,
			     uint32_t nentries, uint32_t array_crc)
{
	std::vector<uint8_t> h(lbs, 0);

	memcpy(h.data(), "EFI PART", 8);
	put_le32(&h[8], 0x00010000);
	put_le32(&h[12], 92);
	put_le64(&h[24], my_lba);
	put_le64(&h[32], alt_lba);
	put_le64(&h[40], first_usable);
	put_le64(&h[48], last_usable);
	auto disk_guid = gpt_guid("11111111-2222-3333-4444-555555555555");
	memcpy(&h[56], disk_guid.data(), 16);
	put_le64(&h[72], entries_lba);
	put_le32(&h[80], nentries);
	put_le32(&h[84], 128);
	put_le32(&h[88], array_crc);
	put_le32(&h[16], crc32_plain(h.data(), 92));
	d.write(my_lba * lbs, h.data(), lbs);
}

inline void label_gpt(SizedDisk &d, const std::vector<GptPart> &parts, GptImage img = {})
{
	uint64_t last = kovra::get_capacity(&d.disk) * 512 / img.lbs - 1;
	uint64_t alt = img.alt_lba ? img.alt_lba : last;
	size_t array_bytes = (size_t)img.nentries * 128;
	uint64_t array_lbas = (array_bytes + img.lbs - 1) / img.lbs;
	std::vector<uint8_t> arr(array_bytes, 0);

	for (const GptPart &p : parts) {
		uint8_t *e = &arr[(size_t)p.index * 128];
		auto type = gpt_guid(p.type), uuid = gpt_guid(p.uuid);

		memcpy(e, type.data(), 16);
		memcpy(e + 16, uuid.data(), 16);
		put_le64(e + 32, p.first);
		put_le64(e + 40, p.last);
		for (size_t i = 0; i < p.name.size() && i < 36; i++)
			put_le16(e + 56 + 2 * i, (uint16_t)p.name[i]);
	}
	uint32_t crc = crc32_plain(arr.data(), arr.size());
	uint64_t first_usable = 2 + array_lbas, last_usable = alt - array_lbas - 1;

	if (img.mbr) {
		uint64_t sz = kovra::get_capacity(&d.disk) - 1;

		label_mbr(d, 0, { { 0xEE, 1, sz > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)sz } });
	}
	d.write(2 * img.lbs, arr.data(), arr.size());
	gpt_write_header(d, img.lbs, 1, alt, 2, first_usable, last_usable, img.nentries, crc);
	d.write((alt - array_lbas) * img.lbs, arr.data(), arr.size());
	gpt_write_header(d, img.lbs, alt, 1, alt - array_lbas, first_usable, last_usable,
			 img.nentries, crc);
}

/* ---- Windows dynamic disks ---- */

/* A VBLK record from 0x10 on (the 16-byte VBLK header is added when the
 * record is placed): the walker fields appended one after another. */
struct LdmRecord {
	std::vector<uint8_t> b = std::vector<uint8_t>(0x18, 0);

	LdmRecord(uint8_t type, uint8_t flags = 0)
	{
		b[0x12] = flags;
		b[0x13] = type;
	}
	LdmRecord &vnum(uint64_t v)
	{
		uint8_t tmp[8];
		int n = 0;

		for (uint64_t x = v; x; x >>= 8)
			tmp[n++] = (uint8_t)x;
		if (!n)
			tmp[n++] = 0;
		b.push_back((uint8_t)n);
		while (n)
			b.push_back(tmp[--n]);
		return *this;
	}
	LdmRecord &vstr(const std::string &s)
	{
		b.push_back((uint8_t)s.size());
		b.insert(b.end(), s.begin(), s.end());
		return *this;
	}
	LdmRecord &raw(const std::vector<uint8_t> &v)
	{
		b.insert(b.end(), v.begin(), v.end());
		return *this;
	}
	LdmRecord &fill(size_t n)
	{
		b.insert(b.end(), n, 0);
		return *this;
	}
	LdmRecord &be64(uint64_t v)
	{
		uint8_t t[8];

		put_be64(t, v);
		b.insert(b.end(), t, t + 8);
		return *this;
	}
	/* The record length at 0x14: what follows the 0x18-byte header. */
	LdmRecord &done()
	{
		put_be32(&b[0x14], (uint32_t)(b.size() - 0x18));
		return *this;
	}
};

inline std::vector<uint8_t> ldm_guid_bytes(const char *text)
{
	std::vector<uint8_t> g;
	std::string hex;

	for (const char *c = text; *c; c++)
		if (*c != '-')
			hex += *c;
	for (int i = 0; i < 16; i++)
		g.push_back((uint8_t)std::stoul(hex.substr(2 * i, 2), nullptr, 16));
	return g;
}

/* Disk (new form): object id, name, the disk's GUID as 16 raw bytes. */
inline LdmRecord ldm_disk4(uint64_t id, const char *name, const char *guid)
{
	return LdmRecord(0x44).vnum(id).vstr(name).raw(ldm_guid_bytes(guid)).fill(29).done();
}

/* Partition: start and volume offset at fixed places after the name, then
 * the size, the parent component and the disk, as numbers. */
inline LdmRecord ldm_part3(uint64_t id, const char *name, uint64_t start, uint64_t size,
			   uint64_t parent, uint64_t disk)
{
	return LdmRecord(0x33)
		.vnum(id)
		.vstr(name)
		.fill(12)
		.be64(start)
		.be64(0)
		.vnum(size)
		.vnum(parent)
		.vnum(disk)
		.done();
}

/* Disk (old form): object id, name, the GUID as text, an alternate name. */
inline LdmRecord ldm_disk3(uint64_t id, const char *name, const char *guid_text)
{
	return LdmRecord(0x34).vnum(id).vstr(name).vstr(guid_text).vstr("alt").fill(12).done();
}

inline LdmRecord ldm_group3(uint64_t id, const char *name)
{
	return LdmRecord(0x35).vnum(id).vstr(name).vstr("group-id").fill(12).done();
}

inline LdmRecord ldm_group4(uint64_t id, const char *name)
{
	return LdmRecord(0x45).vnum(id).vstr(name).fill(44).done();
}

inline LdmRecord ldm_comp3(uint64_t id, const char *name, uint64_t parent)
{
	LdmRecord r(0x32);

	r.vnum(id).vstr(name).vstr("ACTIVE");
	r.raw({ 0x02 }).fill(4).vnum(1);	/* type, then the number of children */
	r.fill(16).vnum(parent).fill(1);
	return r.done();
}

/* flags 0x08 and 0x02 add a first id and a drive hint after the GUID. */
inline LdmRecord ldm_vol5(uint64_t id, const char *name, uint64_t size, uint8_t flags = 0)
{
	LdmRecord r(0x51, flags);

	r.vnum(id).vstr(name).vstr("gen").vstr("");
	r.fill(16).fill(5).vnum(1);	/* volume state, then the child count */
	r.fill(16).vnum(size);
	r.fill(4).raw({ 0x07 }).fill(16);	/* partition type, volume GUID */
	if (flags & 0x08)
		r.vnum(0x1234);
	if (flags & 0x02)
		r.vstr("C:");
	return r.done();
}

struct LdmImage {
	uint64_t nr_sects = 8192;
	uint64_t config_start = 6144;	/* the database: 2048 sectors */
	uint64_t disk_start = 63;
	uint64_t disk_size = 6000;
	const char *disk_guid = "01234567-89ab-cdef-0123-456789abcdef";
	uint32_t vblk_size = 128;
};

/* A dynamic disk: MBR entry 0x42, the three PRIVHEADs, the four TOCBLOCKs,
 * the VMDB; VBLK slots are placed with ldm_put. */
struct LdmDisk : SizedDisk {
	LdmImage img;
	uint32_t slots = 4;	/* VBLK slots in use, the VMDB's sector counted */

	explicit LdmDisk(LdmImage i = {}) : SizedDisk("sda", i.nr_sects), img(i)
	{
		label_mbr(*this, 0, { { 0x42, 63, 100 } });
		for (uint64_t s : { (uint64_t)6, img.config_start + 1856, img.config_start + 2047 })
			privhead(s);
		for (uint64_t s : { 1, 2, 2045, 2046 })
			tocblock(img.config_start + s, "config");
		vmdb();
	}

	void privhead(uint64_t sector, uint16_t minor = 12)
	{
		uint8_t *p = this->sector(sector);

		memset(p, 0, 512);
		memcpy(p, "PRIVHEAD", 8);
		put_be16(p + 0x0C, 2);
		put_be16(p + 0x0E, minor);
		memcpy(p + 0x30, img.disk_guid, 36);
		put_be64(p + 0x11B, img.disk_start);
		put_be64(p + 0x123, img.disk_size);
		put_be64(p + 0x12B, img.config_start);
		put_be64(p + 0x133, 2048);
	}

	void tocblock(uint64_t sector, const char *first)
	{
		uint8_t *p = this->sector(sector);

		memset(p, 0, 512);
		memcpy(p, "TOCBLOCK", 8);
		strcpy((char *)p + 0x24, first);
		put_be64(p + 0x2E, 17);
		put_be64(p + 0x36, 1000);
		strcpy((char *)p + 0x46, "log");
		put_be64(p + 0x50, 1100);
		put_be64(p + 0x58, 100);
	}

	uint8_t *vmdb_sector() { return sector(img.config_start + 17); }

	void vmdb()
	{
		uint8_t *p = vmdb_sector();

		memset(p, 0, 512);
		memcpy(p, "VMDB", 4);
		put_be32(p + 0x04, slots);
		put_be32(p + 0x08, img.vblk_size);
		put_be32(p + 0x0C, 512);
		put_be16(p + 0x10, 1);
		put_be16(p + 0x12, 4);
		put_be16(p + 0x14, 10);
	}

	/* The next slot: piece rec of num of a group (num 1: a whole record),
	 * holding that piece's share of the record's body. */
	void put_piece(const LdmRecord &r, uint32_t group, uint16_t rec, uint16_t num)
	{
		const uint32_t size = img.vblk_size, body = size - 16;
		std::vector<uint8_t> v(size, 0);

		memcpy(v.data(), "VBLK", 4);
		put_be32(&v[4], slots);
		put_be32(&v[8], group);
		put_be16(&v[12], rec);
		put_be16(&v[14], num);
		size_t from = 16 + (size_t)rec * body;
		for (size_t i = 0; i < body && from + i < r.b.size(); i++)
			v[16 + i] = r.b[from + i];
		write((img.config_start + 17) * 512 + (uint64_t)slots * size, v.data(), size);
		slots++;
		/* The walk covers whole sectors: keep the rest of this one as
		 * unused VBLKs. */
		uint32_t end = (slots * size + 511) / 512 * 512 / size;
		for (uint32_t s = slots; s < end; s++) {
			std::vector<uint8_t> u(size, 0);

			memcpy(u.data(), "VBLK", 4);
			write((img.config_start + 17) * 512 + (uint64_t)s * size, u.data(), size);
		}
		put_be32(vmdb_sector() + 0x04, end);
	}

	void put(const LdmRecord &r, uint32_t group = 0) { put_piece(r, group, 0, 1); }
};

/* ---- Sun, SGI, Mac, OSF, Ultrix, Karma ---- */

struct SunSlice {
	uint32_t cyl, nsect;
	uint16_t id = 0;
};

/* vtoc: sanity, version and nparts as written (all 0: a label older than
 * the VTOC). */
struct SunVtoc {
	uint32_t sanity = 0x600DDEEE, version = 1;
	uint16_t nparts = 8;
};

inline void label_sun(PartDisk &d, uint16_t ntrks, uint16_t nsect, const std::vector<SunSlice> &sl,
		      SunVtoc vtoc = {})
{
	uint8_t *s = d.sector(0);
	uint16_t x = 0;

	memset(s, 0, 512);
	put_be32(s + 128, vtoc.version);
	put_be16(s + 140, vtoc.nparts);
	put_be32(s + 188, vtoc.sanity);
	put_be16(s + 436, ntrks);
	put_be16(s + 438, nsect);
	for (size_t i = 0; i < sl.size() && i < 8; i++) {
		put_be16(s + 142 + 4 * i, sl[i].id);
		put_be32(s + 444 + 8 * i, sl[i].cyl);
		put_be32(s + 448 + 8 * i, sl[i].nsect);
	}
	put_be16(s + 508, 0xDABE);
	for (int i = 0; i < 255; i++)
		x ^= (uint16_t)(s[2 * i] << 8 | s[2 * i + 1]);
	put_be16(s + 510, x);
}

struct SgiPart {
	uint32_t blocks, first, type = 0x83;
};

inline void label_sgi(PartDisk &d, const std::vector<SgiPart> &parts)
{
	uint8_t *s = d.sector(0);
	uint32_t sum = 0;

	memset(s, 0, 512);
	put_be32(s, 0x0BE5A941);
	for (size_t i = 0; i < parts.size() && i < 16; i++) {
		put_be32(s + 312 + 12 * i, parts[i].blocks);
		put_be32(s + 316 + 12 * i, parts[i].first);
		put_be32(s + 320 + 12 * i, parts[i].type);
	}
	for (int i = 0; i < 128; i++)
		sum += get_be32(s + 4 * i);
	put_be32(s + 504, 0u - sum);
}

struct MacPart {
	uint32_t start, count;
	const char *type = "Apple_HFS";
};

/* The driver descriptor and a map of one entry per block of bsize bytes,
 * from block 1 on; map_count is every entry's count of map blocks. */
inline void label_mac(SizedDisk &d, uint16_t bsize, const std::vector<MacPart> &parts,
		      uint32_t map_count = 0)
{
	uint8_t *s = d.sector(0);

	put_be16(s, 0x4552);
	put_be16(s + 2, bsize);
	for (size_t i = 0; i < parts.size(); i++) {
		uint8_t e[136] = {};

		put_be16(e, 0x504D);
		put_be32(e + 4, map_count ? map_count : (uint32_t)parts.size());
		put_be32(e + 8, parts[i].start);
		put_be32(e + 12, parts[i].count);
		strncpy((char *)e + 16, "part", 32);
		strncpy((char *)e + 48, parts[i].type, 32);
		d.write((uint64_t)(i + 1) * bsize, e, sizeof(e));
	}
}

struct OsfPart {
	uint32_t size, offset;
};

inline void label_osf(PartDisk &d, uint16_t npartitions, const std::vector<OsfPart> &parts)
{
	uint8_t *s = d.sector(0);
	uint8_t *l = s + 64;

	memset(s, 0, 512);
	put_le32(l, 0x82564557);
	put_le32(l + 132, 0x82564557);
	put_le16(l + 138, npartitions);
	for (size_t i = 0; i < parts.size() && i < 18; i++) {
		put_le32(l + 148 + 16 * i, parts[i].size);
		put_le32(l + 152 + 16 * i, parts[i].offset);
	}
}

struct UltrixPart {
	int32_t nblocks;
	uint32_t blkoff;
};

inline void label_ultrix(PartDisk &d, const std::vector<UltrixPart> &parts, uint32_t valid = 1)
{
	uint8_t *s = d.sector(31) + 440;

	memset(s, 0, 72);
	put_le32(s, 0x032957);
	put_le32(s + 4, valid);
	for (size_t i = 0; i < parts.size() && i < 8; i++) {
		put_le32(s + 8 + 8 * i, (uint32_t)parts[i].nblocks);
		put_le32(s + 12 + 8 * i, parts[i].blkoff);
	}
}

struct KarmaPart {
	uint8_t fstype;
	uint32_t offset, size;
};

inline void label_karma(PartDisk &d, const std::vector<KarmaPart> &parts)
{
	uint8_t *s = d.sector(0);

	memset(s, 0, 512);
	for (size_t i = 0; i < parts.size() && i < 2; i++) {
		s[270 + 16 * i + 4] = parts[i].fstype;
		put_le32(s + 270 + 16 * i + 8, parts[i].offset);
		put_le32(s + 270 + 16 * i + 12, parts[i].size);
	}
	put_le16(s + 510, 0xAB56);
}

#endif

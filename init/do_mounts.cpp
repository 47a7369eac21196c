/* Root device names: "root=" and "resume=" values translated into device
 * numbers by partition UUID, by number, or by disk name and partition. */
#include <kovra/root_dev.h>
#include <kovra/ctype.h>
#include <kovra/device.h>
#include <kovra/genhd.h>
#include <kovra/kstrtox.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

/* Read after start-up too (a resume device named at run time clears it on
 * an invalid name), so it does not live in start-up data. */
int root_wait;

int match_dev_by_uuid(struct device *dev, const void *data)
{
	const struct uuidcmp *cmp = (const struct uuidcmp *)data;
	struct hd_struct *part = dev_to_part(dev);

	if (!part->info)
		return 0;
	return strncasecmp(cmp->uuid, part->info->uuid, cmp->len) == 0;
}

/* "UUID" or "UUID/PARTNROFF=n": the partition with that UUID, or the one n
 * further on the same disk. */
static dev_t devt_from_partuuid(const char *uuid_str)
{
	dev_t res = 0;
	struct uuidcmp cmp;
	struct device *dev;
	struct hd_struct *part;
	int offset = 0;
	bool invalid = false;
	const char *slash;

	cmp.uuid = uuid_str;
	slash = strchr(uuid_str, '/');
	if (slash) {
		char c = 0;

		/* Nothing may follow the offset. */
		if (sscanf(slash + 1, "PARTNROFF=%d%c", &offset, &c) != 1) {
			invalid = true;
			goto done;
		}
		cmp.len = slash - uuid_str;
	} else {
		cmp.len = strlen(uuid_str);
	}
	if (!cmp.len) {
		invalid = true;
		goto done;
	}

	dev = class_find_device(&block_class, nullptr, &cmp, match_dev_by_uuid);
	if (!dev)
		goto done;

	res = dev->devt;
	if (offset) {
		res = 0;
		part = disk_get_part(part_to_disk(dev_to_part(dev)), dev_to_part(dev)->partno + offset);
		if (part) {
			res = part_devt(part);
			put_device(part_to_dev(part));
		}
	}
	put_device(dev);
done:
	if (invalid) {
		pr_err("VFS: PARTUUID= is invalid.\n"
		       "Expected PARTUUID=<valid-uuid-id>[/PARTNROFF=%%d]\n");
		if (root_wait)
			pr_err("Disabling rootwait; root= is invalid.\n");
		/* An invalid name would otherwise be waited for for ever. */
		root_wait = 0;
	}
	return res;
}

/* "major:minor", "major:minor:ignored", or the 32-bit encoding in hex. */
static dev_t devt_from_number(const char *name)
{
	unsigned int maj, min, ignored;
	char dummy;
	char *p;
	dev_t res;

	if (sscanf(name, "%u:%u%c", &maj, &min, &dummy) == 2 ||
	    sscanf(name, "%u:%u:%u%c", &maj, &min, &ignored, &dummy) == 3) {
		res = MKDEV(maj, min);
		if (maj != MAJOR(res) || min != MINOR(res))
			return 0;
		return res;
	}
	res = new_decode_dev((u32)simple_strtoul(name, &p, 16));
	if (*p)
		return 0;
	return res;
}

dev_t name_to_dev_t(const char *name)
{
	char s[32];
	char *p;
	dev_t res;
	int part;

	if (strncmp(name, "PARTUUID=", 9) == 0)
		return devt_from_partuuid(name + 9);

	if (strncmp(name, "/dev/", 5) != 0)
		return devt_from_number(name);

	name += 5;
	if (strcmp(name, "nfs") == 0)
		return Root_NFS;
	if (strcmp(name, "ram") == 0)
		return Root_RAM0;

	if (strlen(name) > 31)
		return 0;
	strcpy(s, name);
	/* Disk names with a '/' are registered with a '!'. */
	for (p = s; *p; p++)
		if (*p == '/')
			*p = '!';
	res = blk_lookup_devt(s, 0);
	if (res)
		return res;

	/* A partition that may appear only once the disk is read again: the
	 * trailing digits are its number, which never starts with 0. */
	while (p > s && isdigit(p[-1]))
		p--;
	if (p == s || !*p || *p == '0')
		return 0;

	part = (int)simple_strtoul(p, nullptr, 10);
	*p = '\0';
	res = blk_lookup_devt(s, part);
	if (res)
		return res;

	/* "mmcblk0p2": the disk name ends in a digit, then "p". */
	if (p < s + 2 || !isdigit(p[-2]) || p[-1] != 'p')
		return 0;
	p[-1] = '\0';
	return blk_lookup_devt(s, part);
}

KOVRA_END_DECLS

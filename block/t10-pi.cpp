/* The T10 DIF profiles: a guard (CRC-16 or IP checksum) of each interval,
 * an application tag, and for type 1 a reference tag of the interval's
 * low 32 seed bits, which catches data written to the wrong place. */
#include <kovra/kernel.h>
#include <kovra/t10-pi.h>
#include <kovra/byteorder.h>
#include <kovra/crc-t10dif.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/printk.h>
#include <asm/checksum.h>

KOVRA_BEGIN_DECLS

enum t10_dif_type {
	T10_PI_TYPE1_PROTECTION = 1,
	T10_PI_TYPE3_PROTECTION = 3,
};

/* The guard of one interval: CRC-16 or the IP checksum. */
typedef u16 (*csum_fn)(const void *data, unsigned int len);

static u16 t10_pi_crc_fn(const void *data, unsigned int len)
{
	return cpu_to_be16(crc_t10dif((const unsigned char *)data, len));
}

static u16 t10_pi_ip_fn(const void *data, unsigned int len)
{
	return (u16)ip_compute_csum(data, (int)len);
}

static int t10_pi_generate(struct blk_integrity_iter *iter, csum_fn fn, enum t10_dif_type type)
{
	for (unsigned int i = 0; i < iter->data_size; i += iter->interval) {
		struct t10_pi_tuple *pi = (struct t10_pi_tuple *)iter->prot_buf;

		pi->guard_tag = fn(iter->data_buf, iter->interval);
		pi->app_tag = 0;
		if (type == T10_PI_TYPE1_PROTECTION)
			pi->ref_tag = cpu_to_be32((u32)iter->seed);
		else
			pi->ref_tag = 0;
		iter->data_buf = (char *)iter->data_buf + iter->interval;
		iter->prot_buf = (char *)iter->prot_buf + sizeof(struct t10_pi_tuple);
		iter->seed++;
	}
	return 0;
}

static int t10_pi_verify(struct blk_integrity_iter *iter, csum_fn fn, enum t10_dif_type type)
{
	for (unsigned int i = 0; i < iter->data_size; i += iter->interval) {
		struct t10_pi_tuple *pi = (struct t10_pi_tuple *)iter->prot_buf;
		u16 csum;

		if (type == T10_PI_TYPE1_PROTECTION) {
			if (pi->app_tag == T10_PI_APP_ESCAPE)
				goto next;
			if (be32_to_cpu(pi->ref_tag) != (u32)iter->seed) {
				pr_err("%s: ref tag error at location %llu (rcvd %u)\n", iter->disk_name,
				       (unsigned long long)iter->seed, be32_to_cpu(pi->ref_tag));
				return -EILSEQ;
			}
		} else if (pi->app_tag == T10_PI_APP_ESCAPE && pi->ref_tag == T10_PI_REF_ESCAPE) {
			goto next;
		}
		csum = fn(iter->data_buf, iter->interval);
		if (pi->guard_tag != csum) {
			pr_err("%s: guard tag error at sector %llu (rcvd %04x, want %04x)\n",
			       iter->disk_name, (unsigned long long)iter->seed,
			       be16_to_cpu(pi->guard_tag), be16_to_cpu(csum));
			return -EILSEQ;
		}
next:
		iter->data_buf = (char *)iter->data_buf + iter->interval;
		iter->prot_buf = (char *)iter->prot_buf + sizeof(struct t10_pi_tuple);
		iter->seed++;
	}
	return 0;
}

int t10_pi_type1_generate_crc(struct blk_integrity_iter *iter)
{
	return t10_pi_generate(iter, t10_pi_crc_fn, T10_PI_TYPE1_PROTECTION);
}

int t10_pi_type1_generate_ip(struct blk_integrity_iter *iter)
{
	return t10_pi_generate(iter, t10_pi_ip_fn, T10_PI_TYPE1_PROTECTION);
}

int t10_pi_type3_generate_crc(struct blk_integrity_iter *iter)
{
	return t10_pi_generate(iter, t10_pi_crc_fn, T10_PI_TYPE3_PROTECTION);
}

int t10_pi_type3_generate_ip(struct blk_integrity_iter *iter)
{
	return t10_pi_generate(iter, t10_pi_ip_fn, T10_PI_TYPE3_PROTECTION);
}

int t10_pi_type1_verify_crc(struct blk_integrity_iter *iter)
{
	return t10_pi_verify(iter, t10_pi_crc_fn, T10_PI_TYPE1_PROTECTION);
}

int t10_pi_type1_verify_ip(struct blk_integrity_iter *iter)
{
	return t10_pi_verify(iter, t10_pi_ip_fn, T10_PI_TYPE1_PROTECTION);
}

int t10_pi_type3_verify_crc(struct blk_integrity_iter *iter)
{
	return t10_pi_verify(iter, t10_pi_crc_fn, T10_PI_TYPE3_PROTECTION);
}

int t10_pi_type3_verify_ip(struct blk_integrity_iter *iter)
{
	return t10_pi_verify(iter, t10_pi_ip_fn, T10_PI_TYPE3_PROTECTION);
}

const struct blk_integrity_profile t10_pi_type1_crc = {
	.generate_fn = t10_pi_type1_generate_crc,
	.verify_fn = t10_pi_type1_verify_crc,
	.name = "T10-DIF-TYPE1-CRC",
};
EXPORT_SYMBOL(t10_pi_type1_crc);

const struct blk_integrity_profile t10_pi_type1_ip = {
	.generate_fn = t10_pi_type1_generate_ip,
	.verify_fn = t10_pi_type1_verify_ip,
	.name = "T10-DIF-TYPE1-IP",
};
EXPORT_SYMBOL(t10_pi_type1_ip);

const struct blk_integrity_profile t10_pi_type3_crc = {
	.generate_fn = t10_pi_type3_generate_crc,
	.verify_fn = t10_pi_type3_verify_crc,
	.name = "T10-DIF-TYPE3-CRC",
};
EXPORT_SYMBOL(t10_pi_type3_crc);

const struct blk_integrity_profile t10_pi_type3_ip = {
	.generate_fn = t10_pi_type3_generate_ip,
	.verify_fn = t10_pi_type3_verify_ip,
	.name = "T10-DIF-TYPE3-IP",
};
EXPORT_SYMBOL(t10_pi_type3_ip);

KOVRA_END_DECLS

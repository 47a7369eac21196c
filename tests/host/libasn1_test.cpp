/* The ASN.1 BER decoder against an X.509 certificate made with openssl
 * (fixtures/asn1_cert.der) through two hand-assembled grammars, the
 * decoder's limits and error paths, and the OID registry. */
#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <kovra/asn1_ber_bytecode.h>
#include <kovra/oid_registry.h>
#include <kovra/errno.h>

namespace kovra {
extern std::string host_log;
}

using namespace kovra;

namespace {

std::vector<unsigned char> fixture(const char *name)
{
	std::ifstream f(std::string(KOVRA_FIXTURES) + "/" + name, std::ios::binary);
	return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

struct Seen {
	std::vector<std::pair<size_t, size_t>> hdr_len;	/* per action call */
	std::vector<enum OID> oids;
	std::vector<std::string> values;
	size_t sig_len = 0;
};

int act_record(void *ctx, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	((Seen *)ctx)->hdr_len.push_back({ hdrlen, vlen });
	return 0;
}
int act_oid(void *ctx, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	((Seen *)ctx)->oids.push_back(look_up_OID(value, vlen));
	return 0;
}
int act_value(void *ctx, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	((Seen *)ctx)->values.push_back(std::string((const char *)value, vlen));
	return 0;
}
int act_sig(void *ctx, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	((Seen *)ctx)->sig_len = vlen;
	return 0;
}
int act_fail(void *, size_t, unsigned char, const void *, size_t) { return -EKEYREJECTED; }

const asn1_action_t actions[] = { act_record, act_oid, act_value, act_sig, act_fail };

/* Certificate ::= SEQUENCE { tbs (opaque), AlgorithmIdentifier, BIT STRING } */
const unsigned char cert_machine[] = {
	ASN1_OP_MATCH, 0x30,
	ASN1_OP_MATCH_ACT, 0x10, 0,		/* the tbs element, stepped over */
	ASN1_OP_MATCH, 0x30,
	ASN1_OP_MATCH_ACT, ASN1_OID, 1,
	ASN1_OP_MATCH_ANY_OR_SKIP,		/* parameters */
	ASN1_OP_END_SEQ,
	ASN1_OP_MATCH_ACT, ASN1_BTS, 3,
	ASN1_OP_END_SEQ,
	ASN1_OP_COMPLETE,
};

/* TBSCertificate down to the issuer's attributes (SEQUENCE OF SET OF). */
const unsigned char tbs_machine[] = {
	ASN1_OP_MATCH, 0x30,
	ASN1_OP_MATCH_OR_SKIP, 0x80,		/* [0] version, stepped over */
	ASN1_OP_MATCH, ASN1_INT,
	ASN1_OP_MATCH, 0x10,			/* signature algorithm */
	ASN1_OP_MATCH, 0x30,			/* issuer */
	ASN1_OP_MATCH, 0x31,			/* 10: a relative name */
	ASN1_OP_MATCH, 0x30,			/* 12: an attribute */
	ASN1_OP_MATCH_ACT, ASN1_OID, 1,
	ASN1_OP_MATCH_ANY_ACT, 2,
	ASN1_OP_END_SEQ,
	ASN1_OP_END_SET_OF, 12,
	ASN1_OP_END_SEQ_OF, 10,
	ASN1_OP_MATCH_ANY,			/* validity */
	ASN1_OP_MATCH_ANY,			/* subject */
	ASN1_OP_MATCH_ANY,			/* key */
	ASN1_OP_MATCH_ANY_OR_SKIP,		/* extensions */
	ASN1_OP_END_SEQ,
	ASN1_OP_COMPLETE,
};

int run(const unsigned char *machine, size_t machlen, Seen *seen, const std::vector<unsigned char> &data)
{
	struct asn1_decoder d = { machine, machlen, actions };
	return asn1_ber_decoder(&d, seen, data.data(), data.size());
}

TEST(Asn1, CertificateFixture)
{
	auto der = fixture("asn1_cert.der");
	ASSERT_GT(der.size(), 100u);
	Seen s;
	ASSERT_EQ(run(cert_machine, sizeof(cert_machine), &s, der), 0);
	ASSERT_EQ(s.hdr_len.size(), 1u);
	EXPECT_EQ(s.hdr_len[0].first, 4u);	/* two length bytes */
	EXPECT_EQ(s.oids, std::vector<enum OID>{ OID_sha256WithRSAEncryption });
	EXPECT_EQ(s.sig_len, 129u);		/* 1024 bits and the unused-bits byte */

	/* the tbs element, with its header, through the second grammar */
	size_t tbs_at = 4, tbs_len = s.hdr_len[0].first + s.hdr_len[0].second;
	std::vector<unsigned char> tbs(der.begin() + tbs_at, der.begin() + tbs_at + tbs_len);
	Seen t;
	ASSERT_EQ(run(tbs_machine, sizeof(tbs_machine), &t, tbs), 0);
	EXPECT_EQ(t.oids, (std::vector<enum OID>{ OID_commonName, OID_organizationName }));
	EXPECT_EQ(t.values, (std::vector<std::string>{ "kovra test", "Kovra" }));

	/* the same certificate cut short anywhere fails cleanly */
	for (size_t n = 0; n < der.size(); n += 7) {
		std::vector<unsigned char> cut(der.begin(), der.begin() + n);
		Seen c;
		EXPECT_EQ(run(cert_machine, sizeof(cert_machine), &c, cut), -EBADMSG) << n;
	}
}

/* Records the one element it matches, then completes. */
const unsigned char any_machine[] = { ASN1_OP_MATCH_ANY_ACT, 0, ASN1_OP_COMPLETE };

TEST(Asn1, LengthForms)
{
	Seen s;
	std::vector<unsigned char> big(65536, 0);
	EXPECT_EQ(run(any_machine, sizeof(any_machine), &s, big), -EMSGSIZE);
	EXPECT_TRUE(s.hdr_len.empty());

	std::vector<unsigned char> two = { 0x30, 0x82, 0x01, 0x00 };
	two.resize(4 + 256, 0x05);
	ASSERT_EQ(run(any_machine, sizeof(any_machine), &s, two), 0);
	EXPECT_EQ(s.hdr_len.back(), std::make_pair((size_t)4, (size_t)256));

	struct { std::vector<unsigned char> data; int want; } cases[] = {
		{ { 0x30, 0x83, 0x00, 0x00, 0x01, 0x00 }, -EBADMSG },	/* three length bytes */
		{ { 0x04, 0x81, 0x02, 0xaa, 0xbb }, 0 },
		{ { 0x04, 0x81, 0x03, 0xaa, 0xbb }, -EBADMSG },		/* content past the end */
		{ { 0x04, 0x80, 0x00, 0x00 }, -EBADMSG },		/* indefinite primitive */
		{ { 0x1f, 0x81, 0x00 }, -EBADMSG },			/* long tag */
		{ { 0x04 }, -EBADMSG },					/* one byte left */
		{ { 0x24, 0x02, 0x04, 0x00 }, 0 },			/* constructed as primitive */
	};
	for (auto &c : cases)
		EXPECT_EQ(run(any_machine, sizeof(any_machine), &s, c.data), c.want);
}

TEST(Asn1, IndefiniteLengths)
{
	const unsigned char m[] = {
		ASN1_OP_MATCH, 0x30, ASN1_OP_MATCH_ACT, ASN1_INT, 0, ASN1_OP_END_SEQ_ACT, 0,
		ASN1_OP_COMPLETE,
	};
	Seen s;
	EXPECT_EQ(run(m, sizeof(m), &s, { 0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00 }), 0);
	ASSERT_EQ(s.hdr_len.size(), 2u);
	EXPECT_EQ(s.hdr_len[1].second, 3u);	/* the content before the marker */
	EXPECT_EQ(run(m, sizeof(m), &s, { 0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x01 }), -EBADMSG);
	EXPECT_EQ(run(m, sizeof(m), &s, { 0x30, 0x80, 0x02, 0x01, 0x05 }), -EBADMSG);

	/* a constructed element read as a primitive: its length is found by
	 * walking to the marker, nested ones included */
	const unsigned char prim[] = { ASN1_OP_MATCH_ACT, 0x10, 0, ASN1_OP_COMPLETE };
	Seen p;
	EXPECT_EQ(run(prim, sizeof(prim), &p,
		      { 0x30, 0x80, 0x30, 0x80, 0x02, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00 }), 0);
	EXPECT_EQ(run(prim, sizeof(prim), &p, { 0x30, 0x80, 0x30, 0x80, 0x00, 0x00 }), -EBADMSG);
}

TEST(Asn1, StacksAndSkips)
{
	std::vector<unsigned char> nest;
	std::vector<unsigned char> m;
	for (int depth : { 10, 11 }) {
		nest.clear();
		m.clear();
		for (int i = 0; i < depth; i++) {
			nest.push_back(0x30);
			nest.push_back((unsigned char)(2 * (depth - 1 - i)));
			m.push_back(ASN1_OP_MATCH);
			m.push_back(0x30);
		}
		for (int i = 0; i < depth; i++)
			m.push_back(ASN1_OP_END_SEQ);
		m.push_back(ASN1_OP_COMPLETE);
		Seen s;
		EXPECT_EQ(run(m.data(), m.size(), &s, nest), depth == 10 ? 0 : -EBADMSG) << depth;
	}

	/* an optional match on exhausted data skips; a plain one fails */
	const unsigned char opt[] = { ASN1_OP_MATCH_ACT_OR_SKIP, ASN1_INT, 0, ASN1_OP_COMPLETE };
	const unsigned char req[] = { ASN1_OP_MATCH_ACT, ASN1_INT, 0, ASN1_OP_COMPLETE };
	Seen s;
	EXPECT_EQ(run(opt, sizeof(opt), &s, {}), 0);
	EXPECT_EQ(run(req, sizeof(req), &s, { 0x02 }), -EBADMSG);
	EXPECT_TRUE(s.hdr_len.empty());
	/* a mismatch skips only for the optional form */
	EXPECT_EQ(run(req, sizeof(req), &s, { 0x04, 0x00 }), -EBADMSG);

	/* A subroutine for a SEQUENCE: matched, returned from, and the
	 * MAYBE_ACT after it runs only when it matched. */
	const unsigned char jmp[] = {
		ASN1_OP_MATCH_JUMP_OR_SKIP, 0x30, 6,
		ASN1_OP_MAYBE_ACT, 0,
		ASN1_OP_COMPLETE,
		ASN1_OP_MATCH_ACT, ASN1_INT, 0,		/* 6 */
		ASN1_OP_END_SEQ,
		ASN1_OP_RETURN,
	};
	Seen j;
	EXPECT_EQ(run(jmp, sizeof(jmp), &j, { 0x30, 0x03, 0x02, 0x01, 0x09 }), 0);
	EXPECT_EQ(j.hdr_len, (std::vector<std::pair<size_t, size_t>>{ { 2, 1 }, { 2, 3 } }));
	Seen k;
	EXPECT_EQ(run(jmp, sizeof(jmp), &k, {}), 0);
	EXPECT_TRUE(k.hdr_len.empty());
	/* a return with no jump */
	const unsigned char ret[] = { ASN1_OP_RETURN };
	EXPECT_EQ(run(ret, sizeof(ret), &k, {}), -EBADMSG);
}

TEST(Asn1, ProgramErrors)
{
	Seen s;
	host_log.clear();
	const unsigned char reserved[] = { 6 };
	EXPECT_EQ(run(reserved, sizeof(reserved), &s, { 0x02, 0x00 }), -EBADMSG);
	EXPECT_NE(host_log.find("ASN.1 decoder error: Found reserved opcode (6) pc=0\n"), std::string::npos);
	const unsigned char wild[] = { 200 };
	EXPECT_EQ(run(wild, sizeof(wild), &s, { 0x02, 0x00 }), -EBADMSG);
	const unsigned char cut[] = { ASN1_OP_MATCH_ACT, ASN1_INT };	/* operand missing */
	EXPECT_EQ(run(cut, sizeof(cut), &s, { 0x02, 0x00 }), -EBADMSG);
	const unsigned char nocomplete[] = { ASN1_OP_MATCH_ANY };
	EXPECT_EQ(run(nocomplete, sizeof(nocomplete), &s, { 0x02, 0x00 }), -EBADMSG);
	const unsigned char open[] = { ASN1_OP_MATCH, 0x30, ASN1_OP_COMPLETE };
	host_log.clear();
	EXPECT_EQ(run(open, sizeof(open), &s, { 0x30, 0x00 }), -EBADMSG);
	EXPECT_NE(host_log.find("Stacks not empty at completion (0, 1)"), std::string::npos);
	const unsigned char underflow[] = { ASN1_OP_END_SEQ, ASN1_OP_COMPLETE };
	EXPECT_EQ(run(underflow, sizeof(underflow), &s, {}), -EBADMSG);
	/* an action's error comes back as it is */
	const unsigned char failing[] = { ASN1_OP_MATCH_ANY_ACT, 4, ASN1_OP_COMPLETE };
	EXPECT_EQ(run(failing, sizeof(failing), &s, { 0x02, 0x00 }), -EKEYREJECTED);
}

TEST(Oid, LookUp)
{
	const unsigned char title[] = { 0x55, 0x04, 0x0c };
	EXPECT_EQ(look_up_OID(title, 3), OID_title);
	const unsigned char unknown[] = { 0x55, 0x04, 0x0d, 0x01 };
	EXPECT_EQ(look_up_OID(unknown, 4), OID__NR);
	EXPECT_EQ(look_up_OID(title, 2), OID__NR);
	const unsigned char rsa[] = { 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01 };
	EXPECT_EQ(look_up_OID(rsa, sizeof(rsa)), OID_rsaEncryption);
}

/* Every registered OID renders to its dotted form and, re-encoded, is
 * found again. */
TEST(Oid, EveryEntryRoundTrips)
{
	const char *names[] = { "1.2.840.10030.4.3", "1.2.840.113549.1.9.16.2.11",
				"1.3.6.1.4.1.311.2.1.21", "2.16.840.1.101.3.4.2.4", "2.5.29.37" };
	const enum OID ids[] = { OID_id_dsa_with_sha1, OID_smimeAuthenticatedAttrs,
				 OID_msIndividualSPKeyPurpose, OID_sha224, OID_extKeyUsage };
	char buf[64];
	for (size_t i = 0; i < 5; i++) {
		ASSERT_GT(sprint_OID(ids[i], buf, sizeof(buf)), 0);
		EXPECT_STREQ(buf, names[i]);
	}
	int found = 0;
	for (int o = 0; o < OID__NR; o++) {
		ASSERT_GT(sprint_OID((enum OID)o, buf, sizeof(buf)), 0);
		/* encode the text again */
		unsigned long comp[16];
		int n = 0;
		for (char *p = buf; *p;) {
			comp[n++] = strtoul(p, &p, 10);
			if (*p == '.')
				p++;
		}
		std::vector<unsigned char> enc = { (unsigned char)(comp[0] * 40 + comp[1]) };
		for (int c = 2; c < n; c++) {
			std::vector<unsigned char> g;
			unsigned long v = comp[c];
			do {
				g.insert(g.begin(), (unsigned char)((v & 0x7f) | (g.empty() ? 0 : 0x80)));
				v >>= 7;
			} while (v);
			enc.insert(enc.end(), g.begin(), g.end());
		}
		found += look_up_OID(enc.data(), enc.size()) == o;
	}
	EXPECT_EQ(found, OID__NR);
	EXPECT_DEATH(sprint_OID(OID__NR, buf, sizeof(buf)), "BUG");
}

TEST(Oid, SprintLimits)
{
	const unsigned char rsa[] = { 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01 };
	char buf[40];
	EXPECT_EQ(sprint_oid(rsa, sizeof(rsa), buf, sizeof(buf)), 20);
	EXPECT_STREQ(buf, "1.2.840.113549.1.1.1");
	char small[16];
	memset(small, 'z', sizeof(small));
	EXPECT_EQ(sprint_oid(rsa, sizeof(rsa), small, 10), -ENOBUFS);
	for (size_t i = 10; i < sizeof(small); i++)
		EXPECT_EQ(small[i], 'z');
	const unsigned char cut[] = { 0x2a, 0x86 };
	EXPECT_EQ(sprint_oid(cut, 2, buf, sizeof(buf)), -EBADMSG);
	EXPECT_EQ(sprint_oid(cut, 0, buf, sizeof(buf)), -EBADMSG);
}

} // namespace

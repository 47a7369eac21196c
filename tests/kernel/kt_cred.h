/* Running a stretch of a self-test with other credentials: a copy of the
 * current ones, edited, made the subjective credentials and dropped again
 * at the end (the override holds the only reference). */
#ifndef KOVRA_TESTS_KT_CRED_H
#define KOVRA_TESTS_KT_CRED_H

#include <kovra/cred.h>
#include <kovra/bug.h>

/* A copy of the current credentials without any capability: the ids stay
 * (those of the initial credentials, all 0), so the mode bits alone
 * decide. */
static inline struct cred *kt_nocap_new(void)
{
	struct cred *c = prepare_creds();

	BUG_ON(!c);
	c->cap_inheritable = c->cap_permitted = c->cap_effective = c->cap_ambient = CAP_EMPTY_SET;
	return c;
}

/* Makes c the subjective credentials, handing over the caller's reference;
 * revert_creds(returned) ends it and frees c. */
static inline const struct cred *kt_override(struct cred *c)
{
	const struct cred *old = override_creds(c);

	put_cred(c);
	return old;
}

/* Scoped: the credentials in force before come back at the end of the
 * enclosing block. */
struct kt_nocap {
	const struct cred *old;
	kt_nocap() : old(kt_override(kt_nocap_new())) {}
	~kt_nocap() { revert_creds(old); }
	kt_nocap(const kt_nocap &) = delete;
	kt_nocap &operator=(const kt_nocap &) = delete;
};

#endif

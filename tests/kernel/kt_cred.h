/* Running a stretch of a self-test without any capability: the ids stay
 * those of the initial credentials (all 0), every capability set is empty,
 * so the mode bits alone decide. */
#ifndef KOVRA_TESTS_KT_CRED_H
#define KOVRA_TESTS_KT_CRED_H

#include <kovra/cred.h>

inline constexpr struct cred kt_nocap_cred = {};

/* Scoped: the credentials in force before come back at the end of the
 * enclosing block. */
struct kt_nocap {
	const struct cred *old;
	kt_nocap() : old(override_creds(&kt_nocap_cred)) {}
	~kt_nocap() { revert_creds(old); }
	kt_nocap(const kt_nocap &) = delete;
	kt_nocap &operator=(const kt_nocap &) = delete;
};

#endif

/* The in-task runner of the self-tests (see kt_in_task.h). */
#include <kovra/kernel.h>
#include <kovra/string.h>
#include "kt_in_task.h"

KOVRA_BEGIN_DECLS

namespace {

const u8 kt_prog_ud2[] = { 0x0f, 0x0b };

struct kt_in_task {
	struct kselftest_ctx *ctx;
	void (*body)(struct kselftest_ctx *ctx, struct kst_user *u);
};

void kt_in_task_prepare(struct kst_user *u)
{
	struct kt_in_task *t = (struct kt_in_task *)u->arg;

	t->body(t->ctx, u);
}

} // namespace

bool kt_run_in_task(struct kselftest_ctx *ctx, void (*body)(struct kselftest_ctx *, struct kst_user *))
{
	static struct kst_user u;
	struct kt_in_task t = { ctx, body };

	memset(&u, 0, sizeof(u));
	u.code = kt_prog_ud2;
	u.code_len = sizeof(kt_prog_ud2);
	u.prepare = kt_in_task_prepare;
	u.arg = &t;
	return kst_run_user(&u);
}

KOVRA_END_DECLS

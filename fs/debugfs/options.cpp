/* The debugfs mount options: "uid=", "gid=" and "mode=", each piece
 * separated by commas.  Pieces that match no pattern (a keyword not
 * followed by a number running to the end of the piece included) belong
 * to nobody and are ignored; values parsed before a failing piece stay. */
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/parser.h>
#include <kovra/string.h>
#include <kovra/user_namespace.h>
#include "internal.h"

KOVRA_BEGIN_DECLS

enum {
	Opt_uid,
	Opt_gid,
	Opt_mode,
	Opt_err,
};

static const match_table_t tokens = {
	{ Opt_uid, "uid=%u" },
	{ Opt_gid, "gid=%u" },
	{ Opt_mode, "mode=%o" },
	{ Opt_err, nullptr },
};

int debugfs_parse_options(char *data, struct debugfs_mount_opts *opts)
{
	substring_t args[MAX_OPT_ARGS];
	int option, token;
	kuid_t uid;
	kgid_t gid;
	char *p;

	opts->mode = DEBUGFS_DEFAULT_MODE;
	while ((p = strsep(&data, ",")) != nullptr) {
		if (!*p)
			continue;
		token = match_token(p, tokens, args);
		switch (token) {
		case Opt_uid:
		case Opt_gid:
			/* Ids are the mounting task's, as its namespace maps them. */
			if (match_int(&args[0], &option))
				return -EINVAL;
			if (token == Opt_uid) {
				uid = make_kuid(current_user_ns(), (u32)option);
				if (!uid_valid(uid))
					return -EINVAL;
				opts->uid = uid;
			} else {
				gid = make_kgid(current_user_ns(), (u32)option);
				if (!gid_valid(gid))
					return -EINVAL;
				opts->gid = gid;
			}
			break;
		case Opt_mode:
			if (match_octal(&args[0], &option))
				return -EINVAL;
			opts->mode = option & 07777;
			break;
		default:
			break;
		}
	}
	return 0;
}

KOVRA_END_DECLS

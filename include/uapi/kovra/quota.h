/* The records and commands of quotactl(2) and the quota warning event.
 * Field names follow the classic quota tools so that their programs
 * read naturally. */
#ifndef _UAPI_KOVRA_QUOTA_H
#define _UAPI_KOVRA_QUOTA_H

#include <stdint.h>

/* Quota types: the low byte of a quotactl command.  Inside the kernel
 * they are the enumerators of enum quota_type. */
#ifndef KOVRA_QUOTA_H
#define USRQUOTA	0
#define GRPQUOTA	1
#define PRJQUOTA	2
#endif
#define MAXQUOTAS	3

#define SUBCMDMASK	0x00ff
#define SUBCMDSHIFT	8
#define QCMD(cmd, type)	(((cmd) << SUBCMDSHIFT) | ((type) & SUBCMDMASK))

/* Commands of the classic form. */
#define Q_SYNC		0x800001
#define Q_QUOTAON	0x800002
#define Q_QUOTAOFF	0x800003
#define Q_GETFMT	0x800004
#define Q_GETINFO	0x800005
#define Q_SETINFO	0x800006
#define Q_GETQUOTA	0x800007
#define Q_SETQUOTA	0x800008
#define Q_GETNEXTQUOTA	0x800009

/* Commands of the XFS-style form (512-byte block units). */
#define Q_XQUOTAON	0x5801
#define Q_XQUOTAOFF	0x5802
#define Q_XGETQUOTA	0x5803
#define Q_XSETQLIM	0x5804
#define Q_XGETQSTAT	0x5805
#define Q_XQUOTARM	0x5806
#define Q_XQUOTASYNC	0x5807
#define Q_XGETQSTATV	0x5808
#define Q_XGETNEXTQUOTA	0x5809

/* Quota file format IDs. */
#define QFMT_VFS_OLD	1
#define QFMT_VFS_V0	2
#define QFMT_OCFS2	3
#define QFMT_VFS_V1	4

/* Which items of a quota record are valid or to be set. */
#define QIF_BLIMITS_B	0
#define QIF_SPACE_B	1
#define QIF_ILIMITS_B	2
#define QIF_INODES_B	3
#define QIF_BTIME_B	4
#define QIF_ITIME_B	5
#define QIF_BLIMITS	(1 << QIF_BLIMITS_B)
#define QIF_SPACE	(1 << QIF_SPACE_B)
#define QIF_ILIMITS	(1 << QIF_ILIMITS_B)
#define QIF_INODES	(1 << QIF_INODES_B)
#define QIF_BTIME	(1 << QIF_BTIME_B)
#define QIF_ITIME	(1 << QIF_ITIME_B)
#define QIF_LIMITS	(QIF_BLIMITS | QIF_ILIMITS)
#define QIF_USAGE	(QIF_SPACE | QIF_INODES)
#define QIF_TIMES	(QIF_BTIME | QIF_ITIME)
#define QIF_ALL		(QIF_LIMITS | QIF_USAGE | QIF_TIMES)

/* Space limits in 1024-byte blocks, usage in bytes. */
struct if_dqblk {
	uint64_t dqb_bhardlimit;
	uint64_t dqb_bsoftlimit;
	uint64_t dqb_curspace;
	uint64_t dqb_ihardlimit;
	uint64_t dqb_isoftlimit;
	uint64_t dqb_curinodes;
	uint64_t dqb_btime;
	uint64_t dqb_itime;
	uint32_t dqb_valid;
};

struct if_nextdqblk {
	uint64_t dqb_bhardlimit;
	uint64_t dqb_bsoftlimit;
	uint64_t dqb_curspace;
	uint64_t dqb_ihardlimit;
	uint64_t dqb_isoftlimit;
	uint64_t dqb_curinodes;
	uint64_t dqb_btime;
	uint64_t dqb_itime;
	uint32_t dqb_valid;
	uint32_t dqb_id;
};

#define IIF_BGRACE	1
#define IIF_IGRACE	2
#define IIF_FLAGS	4
#define IIF_ALL		(IIF_BGRACE | IIF_IGRACE | IIF_FLAGS)

/* dqi_flags */
#define DQF_ROOT_SQUASH	0x1
#define DQF_SYS_FILE	0x10000

struct if_dqinfo {
	uint64_t dqi_bgrace;
	uint64_t dqi_igrace;
	uint32_t dqi_flags;
	uint32_t dqi_valid;
};

/* Enforcement flags of Q_XQUOTAON/Q_XQUOTAOFF and qs_flags. */
#define FS_QUOTA_UDQ_ACCT	0x1
#define FS_QUOTA_UDQ_ENFD	0x2
#define FS_QUOTA_GDQ_ACCT	0x4
#define FS_QUOTA_GDQ_ENFD	0x8
#define FS_QUOTA_PDQ_ACCT	0x10
#define FS_QUOTA_PDQ_ENFD	0x20

#define FS_DQUOT_VERSION	1
#define FS_USER_QUOTA		1
#define FS_PROJ_QUOTA		2
#define FS_GROUP_QUOTA		4

/* d_fieldmask */
#define FS_DQ_ISOFT	0x1
#define FS_DQ_IHARD	0x2
#define FS_DQ_BSOFT	0x4
#define FS_DQ_BHARD	0x8
#define FS_DQ_RTBSOFT	0x10
#define FS_DQ_RTBHARD	0x20
#define FS_DQ_BTIMER	0x40
#define FS_DQ_ITIMER	0x80
#define FS_DQ_RTBTIMER	0x100
#define FS_DQ_BWARNS	0x200
#define FS_DQ_IWARNS	0x400
#define FS_DQ_RTBWARNS	0x800
#define FS_DQ_BCOUNT	0x1000
#define FS_DQ_ICOUNT	0x2000
#define FS_DQ_RTBCOUNT	0x4000

/* Block values in 512-byte units. */
struct fs_disk_quota {
	int8_t d_version;
	int8_t d_flags;
	uint16_t d_fieldmask;
	uint32_t d_id;
	uint64_t d_blk_hardlimit;
	uint64_t d_blk_softlimit;
	uint64_t d_ino_hardlimit;
	uint64_t d_ino_softlimit;
	uint64_t d_bcount;
	uint64_t d_icount;
	int32_t d_itimer;
	int32_t d_btimer;
	uint16_t d_iwarns;
	uint16_t d_bwarns;
	int32_t d_padding2;
	uint64_t d_rtb_hardlimit;
	uint64_t d_rtb_softlimit;
	uint64_t d_rtbcount;
	int32_t d_rtbtimer;
	uint16_t d_rtbwarns;
	int16_t d_padding3;
	char d_padding4[8];
};

#define FS_QSTAT_VERSION	1
#define FS_QSTATV_VERSION1	1

struct fs_qfilestat {
	uint64_t qfs_ino;
	uint64_t qfs_nblks;
	uint32_t qfs_nextents;
};

struct fs_quota_stat {
	int8_t qs_version;
	uint16_t qs_flags;
	int8_t qs_pad;
	struct fs_qfilestat qs_uquota;
	struct fs_qfilestat qs_gquota;
	uint32_t qs_incoredqs;
	int32_t qs_btimelimit;
	int32_t qs_itimelimit;
	int32_t qs_rtbtimelimit;
	uint16_t qs_bwarnlimit;
	uint16_t qs_iwarnlimit;
};

struct fs_qfilestatv {
	uint64_t qfs_ino;
	uint64_t qfs_nblks;
	uint32_t qfs_nextents;
	uint32_t qfs_pad;
};

struct fs_quota_statv {
	int8_t qs_version;
	uint8_t qs_pad1;
	uint16_t qs_flags;
	uint32_t qs_incoredqs;
	struct fs_qfilestatv qs_uquota;
	struct fs_qfilestatv qs_gquota;
	struct fs_qfilestatv qs_pquota;
	int32_t qs_btimelimit;
	int32_t qs_itimelimit;
	int32_t qs_rtbtimelimit;
	uint16_t qs_bwarnlimit;
	uint16_t qs_iwarnlimit;
	uint64_t qs_pad2[8];
};

/* Warning codes of the quota netlink event. */
#define QUOTA_NL_NOWARN		0
#define QUOTA_NL_IHARDWARN	1
#define QUOTA_NL_ISOFTLONGWARN	2
#define QUOTA_NL_ISOFTWARN	3
#define QUOTA_NL_BHARDWARN	4
#define QUOTA_NL_BSOFTLONGWARN	5
#define QUOTA_NL_BSOFTWARN	6
#define QUOTA_NL_IHARDBELOW	7
#define QUOTA_NL_ISOFTBELOW	8
#define QUOTA_NL_BHARDBELOW	9
#define QUOTA_NL_BSOFTBELOW	10

#define QUOTA_NL_C_WARNING	1

#define QUOTA_NL_A_QTYPE	1
#define QUOTA_NL_A_EXCESS_ID	2
#define QUOTA_NL_A_WARNING	3
#define QUOTA_NL_A_DEV_MAJOR	4
#define QUOTA_NL_A_DEV_MINOR	5
#define QUOTA_NL_A_CAUSED_ID	6
#define QUOTA_NL_A_PAD		7
#define QUOTA_NL_A_MAX		7

#endif

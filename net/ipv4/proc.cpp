/* The IPv4 counters of a namespace as text: /proc/net/snmp (the MIB
 * groups), /proc/net/netstat (the extended counters) and
 * /proc/net/sockstat (socket and memory use). */
#include <kovra/ip.h>
#include <kovra/snmp.h>
#include <kovra/inetdevice.h>
#include <kovra/kernel.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/proc_fs.h>
#include <kovra/fs.h>
#include <kovra/net.h>
#include <kovra/sock.h>
#include <kovra/percpu_counter.h>
#include <kovra/bottom_half.h>
#include <kovra/net_namespace.h>
#include <kovra/tcp.h>
#include <kovra/udp.h>
#include <kovra/raw.h>

KOVRA_BEGIN_DECLS

static const struct snmp_mib snmp4_ipstats_list[] = {
	SNMP_MIB_ITEM("InReceives", IPSTATS_MIB_INPKTS),
	SNMP_MIB_ITEM("InHdrErrors", IPSTATS_MIB_INHDRERRORS),
	SNMP_MIB_ITEM("InAddrErrors", IPSTATS_MIB_INADDRERRORS),
	SNMP_MIB_ITEM("ForwDatagrams", IPSTATS_MIB_OUTFORWDATAGRAMS),
	SNMP_MIB_ITEM("InUnknownProtos", IPSTATS_MIB_INUNKNOWNPROTOS),
	SNMP_MIB_ITEM("InDiscards", IPSTATS_MIB_INDISCARDS),
	SNMP_MIB_ITEM("InDelivers", IPSTATS_MIB_INDELIVERS),
	SNMP_MIB_ITEM("OutRequests", IPSTATS_MIB_OUTPKTS),
	SNMP_MIB_ITEM("OutDiscards", IPSTATS_MIB_OUTDISCARDS),
	SNMP_MIB_ITEM("OutNoRoutes", IPSTATS_MIB_OUTNOROUTES),
	SNMP_MIB_ITEM("ReasmTimeout", IPSTATS_MIB_REASMTIMEOUT),
	SNMP_MIB_ITEM("ReasmReqds", IPSTATS_MIB_REASMREQDS),
	SNMP_MIB_ITEM("ReasmOKs", IPSTATS_MIB_REASMOKS),
	SNMP_MIB_ITEM("ReasmFails", IPSTATS_MIB_REASMFAILS),
	SNMP_MIB_ITEM("FragOKs", IPSTATS_MIB_FRAGOKS),
	SNMP_MIB_ITEM("FragFails", IPSTATS_MIB_FRAGFAILS),
	SNMP_MIB_ITEM("FragCreates", IPSTATS_MIB_FRAGCREATES),
	SNMP_MIB_SENTINEL
};

static const struct snmp_mib snmp4_ipextstats_list[] = {
	SNMP_MIB_ITEM("InNoRoutes", IPSTATS_MIB_INNOROUTES),
	SNMP_MIB_ITEM("InTruncatedPkts", IPSTATS_MIB_INTRUNCATEDPKTS),
	SNMP_MIB_ITEM("InMcastPkts", IPSTATS_MIB_INMCASTPKTS),
	SNMP_MIB_ITEM("OutMcastPkts", IPSTATS_MIB_OUTMCASTPKTS),
	SNMP_MIB_ITEM("InBcastPkts", IPSTATS_MIB_INBCASTPKTS),
	SNMP_MIB_ITEM("OutBcastPkts", IPSTATS_MIB_OUTBCASTPKTS),
	SNMP_MIB_ITEM("InOctets", IPSTATS_MIB_INOCTETS),
	SNMP_MIB_ITEM("OutOctets", IPSTATS_MIB_OUTOCTETS),
	SNMP_MIB_ITEM("InMcastOctets", IPSTATS_MIB_INMCASTOCTETS),
	SNMP_MIB_ITEM("OutMcastOctets", IPSTATS_MIB_OUTMCASTOCTETS),
	SNMP_MIB_ITEM("InBcastOctets", IPSTATS_MIB_INBCASTOCTETS),
	SNMP_MIB_ITEM("OutBcastOctets", IPSTATS_MIB_OUTBCASTOCTETS),
	SNMP_MIB_ITEM("InCsumErrors", IPSTATS_MIB_CSUMERRORS),
	SNMP_MIB_ITEM("InNoECTPkts", IPSTATS_MIB_NOECTPKTS),
	SNMP_MIB_ITEM("InECT1Pkts", IPSTATS_MIB_ECT1PKTS),
	SNMP_MIB_ITEM("InECT0Pkts", IPSTATS_MIB_ECT0PKTS),
	SNMP_MIB_ITEM("InCEPkts", IPSTATS_MIB_CEPKTS),
	SNMP_MIB_SENTINEL
};

/* Per-type ICMP columns: entry is the ICMP type. */
static const struct snmp_mib icmpmibmap[] = {
	SNMP_MIB_ITEM("DestUnreachs", 3),
	SNMP_MIB_ITEM("TimeExcds", 11),
	SNMP_MIB_ITEM("ParmProbs", 12),
	SNMP_MIB_ITEM("SrcQuenchs", 4),
	SNMP_MIB_ITEM("Redirects", 5),
	SNMP_MIB_ITEM("Echos", 8),
	SNMP_MIB_ITEM("EchoReps", 0),
	SNMP_MIB_ITEM("Timestamps", 13),
	SNMP_MIB_ITEM("TimestampReps", 14),
	SNMP_MIB_ITEM("AddrMasks", 17),
	SNMP_MIB_ITEM("AddrMaskReps", 18),
	SNMP_MIB_SENTINEL
};

static const struct snmp_mib snmp4_tcp_list[] = {
	SNMP_MIB_ITEM("RtoAlgorithm", TCP_MIB_RTOALGORITHM),
	SNMP_MIB_ITEM("RtoMin", TCP_MIB_RTOMIN),
	SNMP_MIB_ITEM("RtoMax", TCP_MIB_RTOMAX),
	SNMP_MIB_ITEM("MaxConn", TCP_MIB_MAXCONN),
	SNMP_MIB_ITEM("ActiveOpens", TCP_MIB_ACTIVEOPENS),
	SNMP_MIB_ITEM("PassiveOpens", TCP_MIB_PASSIVEOPENS),
	SNMP_MIB_ITEM("AttemptFails", TCP_MIB_ATTEMPTFAILS),
	SNMP_MIB_ITEM("EstabResets", TCP_MIB_ESTABRESETS),
	SNMP_MIB_ITEM("CurrEstab", TCP_MIB_CURRESTAB),
	SNMP_MIB_ITEM("InSegs", TCP_MIB_INSEGS),
	SNMP_MIB_ITEM("OutSegs", TCP_MIB_OUTSEGS),
	SNMP_MIB_ITEM("RetransSegs", TCP_MIB_RETRANSSEGS),
	SNMP_MIB_ITEM("InErrs", TCP_MIB_INERRS),
	SNMP_MIB_ITEM("OutRsts", TCP_MIB_OUTRSTS),
	SNMP_MIB_ITEM("InCsumErrors", TCP_MIB_CSUMERRORS),
	SNMP_MIB_SENTINEL
};

static const struct snmp_mib snmp4_udp_list[] = {
	SNMP_MIB_ITEM("InDatagrams", UDP_MIB_INDATAGRAMS),
	SNMP_MIB_ITEM("NoPorts", UDP_MIB_NOPORTS),
	SNMP_MIB_ITEM("InErrors", UDP_MIB_INERRORS),
	SNMP_MIB_ITEM("OutDatagrams", UDP_MIB_OUTDATAGRAMS),
	SNMP_MIB_ITEM("RcvbufErrors", UDP_MIB_RCVBUFERRORS),
	SNMP_MIB_ITEM("SndbufErrors", UDP_MIB_SNDBUFERRORS),
	SNMP_MIB_ITEM("InCsumErrors", UDP_MIB_CSUMERRORS),
	SNMP_MIB_ITEM("IgnoredMulti", UDP_MIB_IGNOREDMULTI),
	SNMP_MIB_SENTINEL
};

static const struct snmp_mib snmp4_net_list[] = {
	SNMP_MIB_ITEM("SyncookiesSent", KOVRA_MIB_SYNCOOKIESSENT),
	SNMP_MIB_ITEM("SyncookiesRecv", KOVRA_MIB_SYNCOOKIESRECV),
	SNMP_MIB_ITEM("SyncookiesFailed", KOVRA_MIB_SYNCOOKIESFAILED),
	SNMP_MIB_ITEM("EmbryonicRsts", KOVRA_MIB_EMBRYONICRSTS),
	SNMP_MIB_ITEM("PruneCalled", KOVRA_MIB_PRUNECALLED),
	SNMP_MIB_ITEM("RcvPruned", KOVRA_MIB_RCVPRUNED),
	SNMP_MIB_ITEM("OfoPruned", KOVRA_MIB_OFOPRUNED),
	SNMP_MIB_ITEM("OutOfWindowIcmps", KOVRA_MIB_OUTOFWINDOWICMPS),
	SNMP_MIB_ITEM("LockDroppedIcmps", KOVRA_MIB_LOCKDROPPEDICMPS),
	SNMP_MIB_ITEM("ArpFilter", KOVRA_MIB_ARPFILTER),
	SNMP_MIB_ITEM("TW", KOVRA_MIB_TIMEWAITED),
	SNMP_MIB_ITEM("TWRecycled", KOVRA_MIB_TIMEWAITRECYCLED),
	SNMP_MIB_ITEM("TWKilled", KOVRA_MIB_TIMEWAITKILLED),
	SNMP_MIB_ITEM("PAWSPassive", KOVRA_MIB_PAWSPASSIVEREJECTED),
	SNMP_MIB_ITEM("PAWSActive", KOVRA_MIB_PAWSACTIVEREJECTED),
	SNMP_MIB_ITEM("PAWSEstab", KOVRA_MIB_PAWSESTABREJECTED),
	SNMP_MIB_ITEM("DelayedACKs", KOVRA_MIB_DELAYEDACKS),
	SNMP_MIB_ITEM("DelayedACKLocked", KOVRA_MIB_DELAYEDACKLOCKED),
	SNMP_MIB_ITEM("DelayedACKLost", KOVRA_MIB_DELAYEDACKLOST),
	SNMP_MIB_ITEM("ListenOverflows", KOVRA_MIB_LISTENOVERFLOWS),
	SNMP_MIB_ITEM("ListenDrops", KOVRA_MIB_LISTENDROPS),
	SNMP_MIB_ITEM("TCPPrequeued", KOVRA_MIB_TCPPREQUEUED),
	SNMP_MIB_ITEM("TCPDirectCopyFromBacklog", KOVRA_MIB_TCPDIRECTCOPYFROMBACKLOG),
	SNMP_MIB_ITEM("TCPDirectCopyFromPrequeue", KOVRA_MIB_TCPDIRECTCOPYFROMPREQUEUE),
	SNMP_MIB_ITEM("TCPPrequeueDropped", KOVRA_MIB_TCPPREQUEUEDROPPED),
	SNMP_MIB_ITEM("TCPHPHits", KOVRA_MIB_TCPHPHITS),
	SNMP_MIB_ITEM("TCPHPHitsToUser", KOVRA_MIB_TCPHPHITSTOUSER),
	SNMP_MIB_ITEM("TCPPureAcks", KOVRA_MIB_TCPPUREACKS),
	SNMP_MIB_ITEM("TCPHPAcks", KOVRA_MIB_TCPHPACKS),
	SNMP_MIB_ITEM("TCPRenoRecovery", KOVRA_MIB_TCPRENORECOVERY),
	SNMP_MIB_ITEM("TCPSackRecovery", KOVRA_MIB_TCPSACKRECOVERY),
	SNMP_MIB_ITEM("TCPSACKReneging", KOVRA_MIB_TCPSACKRENEGING),
	SNMP_MIB_ITEM("TCPFACKReorder", KOVRA_MIB_TCPFACKREORDER),
	SNMP_MIB_ITEM("TCPSACKReorder", KOVRA_MIB_TCPSACKREORDER),
	SNMP_MIB_ITEM("TCPRenoReorder", KOVRA_MIB_TCPRENOREORDER),
	SNMP_MIB_ITEM("TCPTSReorder", KOVRA_MIB_TCPTSREORDER),
	SNMP_MIB_ITEM("TCPFullUndo", KOVRA_MIB_TCPFULLUNDO),
	SNMP_MIB_ITEM("TCPPartialUndo", KOVRA_MIB_TCPPARTIALUNDO),
	SNMP_MIB_ITEM("TCPDSACKUndo", KOVRA_MIB_TCPDSACKUNDO),
	SNMP_MIB_ITEM("TCPLossUndo", KOVRA_MIB_TCPLOSSUNDO),
	SNMP_MIB_ITEM("TCPLostRetransmit", KOVRA_MIB_TCPLOSTRETRANSMIT),
	SNMP_MIB_ITEM("TCPRenoFailures", KOVRA_MIB_TCPRENOFAILURES),
	SNMP_MIB_ITEM("TCPSackFailures", KOVRA_MIB_TCPSACKFAILURES),
	SNMP_MIB_ITEM("TCPLossFailures", KOVRA_MIB_TCPLOSSFAILURES),
	SNMP_MIB_ITEM("TCPFastRetrans", KOVRA_MIB_TCPFASTRETRANS),
	SNMP_MIB_ITEM("TCPForwardRetrans", KOVRA_MIB_TCPFORWARDRETRANS),
	SNMP_MIB_ITEM("TCPSlowStartRetrans", KOVRA_MIB_TCPSLOWSTARTRETRANS),
	SNMP_MIB_ITEM("TCPTimeouts", KOVRA_MIB_TCPTIMEOUTS),
	SNMP_MIB_ITEM("TCPLossProbes", KOVRA_MIB_TCPLOSSPROBES),
	SNMP_MIB_ITEM("TCPLossProbeRecovery", KOVRA_MIB_TCPLOSSPROBERECOVERY),
	SNMP_MIB_ITEM("TCPRenoRecoveryFail", KOVRA_MIB_TCPRENORECOVERYFAIL),
	SNMP_MIB_ITEM("TCPSackRecoveryFail", KOVRA_MIB_TCPSACKRECOVERYFAIL),
	SNMP_MIB_ITEM("TCPSchedulerFailed", KOVRA_MIB_TCPSCHEDULERFAILED),
	SNMP_MIB_ITEM("TCPRcvCollapsed", KOVRA_MIB_TCPRCVCOLLAPSED),
	SNMP_MIB_ITEM("TCPDSACKOldSent", KOVRA_MIB_TCPDSACKOLDSENT),
	SNMP_MIB_ITEM("TCPDSACKOfoSent", KOVRA_MIB_TCPDSACKOFOSENT),
	SNMP_MIB_ITEM("TCPDSACKRecv", KOVRA_MIB_TCPDSACKRECV),
	SNMP_MIB_ITEM("TCPDSACKOfoRecv", KOVRA_MIB_TCPDSACKOFORECV),
	SNMP_MIB_ITEM("TCPAbortOnData", KOVRA_MIB_TCPABORTONDATA),
	SNMP_MIB_ITEM("TCPAbortOnClose", KOVRA_MIB_TCPABORTONCLOSE),
	SNMP_MIB_ITEM("TCPAbortOnMemory", KOVRA_MIB_TCPABORTONMEMORY),
	SNMP_MIB_ITEM("TCPAbortOnTimeout", KOVRA_MIB_TCPABORTONTIMEOUT),
	SNMP_MIB_ITEM("TCPAbortOnLinger", KOVRA_MIB_TCPABORTONLINGER),
	SNMP_MIB_ITEM("TCPAbortFailed", KOVRA_MIB_TCPABORTFAILED),
	SNMP_MIB_ITEM("TCPMemoryPressures", KOVRA_MIB_TCPMEMORYPRESSURES),
	SNMP_MIB_ITEM("TCPSACKDiscard", KOVRA_MIB_TCPSACKDISCARD),
	SNMP_MIB_ITEM("TCPDSACKIgnoredOld", KOVRA_MIB_TCPDSACKIGNOREDOLD),
	SNMP_MIB_ITEM("TCPDSACKIgnoredNoUndo", KOVRA_MIB_TCPDSACKIGNOREDNOUNDO),
	SNMP_MIB_ITEM("TCPSpuriousRTOs", KOVRA_MIB_TCPSPURIOUSRTOS),
	SNMP_MIB_ITEM("TCPMD5NotFound", KOVRA_MIB_TCPMD5NOTFOUND),
	SNMP_MIB_ITEM("TCPMD5Unexpected", KOVRA_MIB_TCPMD5UNEXPECTED),
	SNMP_MIB_ITEM("TCPMD5Failure", KOVRA_MIB_TCPMD5FAILURE),
	SNMP_MIB_ITEM("TCPSackShifted", KOVRA_MIB_SACKSHIFTED),
	SNMP_MIB_ITEM("TCPSackMerged", KOVRA_MIB_SACKMERGED),
	SNMP_MIB_ITEM("TCPSackShiftFallback", KOVRA_MIB_SACKSHIFTFALLBACK),
	SNMP_MIB_ITEM("TCPBacklogDrop", KOVRA_MIB_TCPBACKLOGDROP),
	SNMP_MIB_ITEM("TCPMinTTLDrop", KOVRA_MIB_TCPMINTTLDROP),
	SNMP_MIB_ITEM("TCPDeferAcceptDrop", KOVRA_MIB_TCPDEFERACCEPTDROP),
	SNMP_MIB_ITEM("IPReversePathFilter", KOVRA_MIB_IPRPFILTER),
	SNMP_MIB_ITEM("TCPTimeWaitOverflow", KOVRA_MIB_TCPTIMEWAITOVERFLOW),
	SNMP_MIB_ITEM("TCPReqQFullDoCookies", KOVRA_MIB_TCPREQQFULLDOCOOKIES),
	SNMP_MIB_ITEM("TCPReqQFullDrop", KOVRA_MIB_TCPREQQFULLDROP),
	SNMP_MIB_ITEM("TCPRetransFail", KOVRA_MIB_TCPRETRANSFAIL),
	SNMP_MIB_ITEM("TCPRcvCoalesce", KOVRA_MIB_TCPRCVCOALESCE),
	SNMP_MIB_ITEM("TCPOFOQueue", KOVRA_MIB_TCPOFOQUEUE),
	SNMP_MIB_ITEM("TCPOFODrop", KOVRA_MIB_TCPOFODROP),
	SNMP_MIB_ITEM("TCPOFOMerge", KOVRA_MIB_TCPOFOMERGE),
	SNMP_MIB_ITEM("TCPChallengeACK", KOVRA_MIB_TCPCHALLENGEACK),
	SNMP_MIB_ITEM("TCPSYNChallenge", KOVRA_MIB_TCPSYNCHALLENGE),
	SNMP_MIB_ITEM("TCPFastOpenActive", KOVRA_MIB_TCPFASTOPENACTIVE),
	SNMP_MIB_ITEM("TCPFastOpenActiveFail", KOVRA_MIB_TCPFASTOPENACTIVEFAIL),
	SNMP_MIB_ITEM("TCPFastOpenPassive", KOVRA_MIB_TCPFASTOPENPASSIVE),
	SNMP_MIB_ITEM("TCPFastOpenPassiveFail", KOVRA_MIB_TCPFASTOPENPASSIVEFAIL),
	SNMP_MIB_ITEM("TCPFastOpenListenOverflow", KOVRA_MIB_TCPFASTOPENLISTENOVERFLOW),
	SNMP_MIB_ITEM("TCPFastOpenCookieReqd", KOVRA_MIB_TCPFASTOPENCOOKIEREQD),
	SNMP_MIB_ITEM("TCPSpuriousRtxHostQueues", KOVRA_MIB_TCPSPURIOUS_RTX_HOSTQUEUES),
	SNMP_MIB_ITEM("BusyPollRxPackets", KOVRA_MIB_BUSYPOLLRXPACKETS),
	SNMP_MIB_ITEM("TCPAutoCorking", KOVRA_MIB_TCPAUTOCORKING),
	SNMP_MIB_ITEM("TCPFromZeroWindowAdv", KOVRA_MIB_TCPFROMZEROWINDOWADV),
	SNMP_MIB_ITEM("TCPToZeroWindowAdv", KOVRA_MIB_TCPTOZEROWINDOWADV),
	SNMP_MIB_ITEM("TCPWantZeroWindowAdv", KOVRA_MIB_TCPWANTZEROWINDOWADV),
	SNMP_MIB_ITEM("TCPSynRetrans", KOVRA_MIB_TCPSYNRETRANS),
	SNMP_MIB_ITEM("TCPOrigDataSent", KOVRA_MIB_TCPORIGDATASENT),
	SNMP_MIB_ITEM("TCPHystartTrainDetect", KOVRA_MIB_TCPHYSTARTTRAINDETECT),
	SNMP_MIB_ITEM("TCPHystartTrainCwnd", KOVRA_MIB_TCPHYSTARTTRAINCWND),
	SNMP_MIB_ITEM("TCPHystartDelayDetect", KOVRA_MIB_TCPHYSTARTDELAYDETECT),
	SNMP_MIB_ITEM("TCPHystartDelayCwnd", KOVRA_MIB_TCPHYSTARTDELAYCWND),
	SNMP_MIB_ITEM("TCPACKSkippedSynRecv", KOVRA_MIB_TCPACKSKIPPEDSYNRECV),
	SNMP_MIB_ITEM("TCPACKSkippedPAWS", KOVRA_MIB_TCPACKSKIPPEDPAWS),
	SNMP_MIB_ITEM("TCPACKSkippedSeq", KOVRA_MIB_TCPACKSKIPPEDSEQ),
	SNMP_MIB_ITEM("TCPACKSkippedFinWait2", KOVRA_MIB_TCPACKSKIPPEDFINWAIT2),
	SNMP_MIB_ITEM("TCPACKSkippedTimeWait", KOVRA_MIB_TCPACKSKIPPEDTIMEWAIT),
	SNMP_MIB_ITEM("TCPACKSkippedChallenge", KOVRA_MIB_TCPACKSKIPPEDCHALLENGE),
	SNMP_MIB_ITEM("TCPWinProbe", KOVRA_MIB_TCPWINPROBE),
	SNMP_MIB_ITEM("TCPKeepAlive", KOVRA_MIB_TCPKEEPALIVE),
	SNMP_MIB_ITEM("TCPMTUPFail", KOVRA_MIB_TCPMTUPFAIL),
	SNMP_MIB_ITEM("TCPMTUPSuccess", KOVRA_MIB_TCPMTUPSUCCESS),
	SNMP_MIB_SENTINEL
};

static_assert(ARRAY_SIZE(snmp4_ipstats_list) == 18 && ARRAY_SIZE(snmp4_ipextstats_list) == 18);
static_assert(ARRAY_SIZE(icmpmibmap) == 12 && ARRAY_SIZE(snmp4_tcp_list) == 16);
static_assert(ARRAY_SIZE(snmp4_udp_list) == 9 && ARRAY_SIZE(snmp4_net_list) == 118);

#define PERLINE 16

static void icmpmsg_put_line(struct seq_file *seq, unsigned long *vals, unsigned short *type,
			     int count)
{
	int j;

	if (count) {
		seq_puts(seq, "\nIcmpMsg:");
		for (j = 0; j < count; ++j)
			seq_printf(seq, " %sType%u", type[j] & 0x100 ? "Out" : "In", type[j] & 0xff);
		seq_puts(seq, "\nIcmpMsg:");
		for (j = 0; j < count; ++j)
			seq_printf(seq, " %lu", vals[j]);
	}
}

static void icmpmsg_put(struct seq_file *seq)
{
	int i, count = 0;
	unsigned short type[PERLINE];
	unsigned long vals[PERLINE];
	struct net *net = seq_file_single_net(seq);

	for (i = 0; i < ICMPMSG_MIB_MAX; i++) {
		unsigned long val = (unsigned long)net->mib.icmpmsg_statistics->mibs[i].read();

		if (val) {
			type[count] = (unsigned short)i;
			vals[count++] = val;
		}
		if (count == PERLINE) {
			icmpmsg_put_line(seq, vals, type, count);
			count = 0;
		}
	}
	icmpmsg_put_line(seq, vals, type, count);
}

static void icmp_put(struct seq_file *seq)
{
	int i;
	struct net *net = seq_file_single_net(seq);
	atomic_long_t *ptr = net->mib.icmpmsg_statistics->mibs;

	seq_puts(seq, "\nIcmp: InMsgs InErrors InCsumErrors");
	for (i = 0; icmpmibmap[i].name; i++)
		seq_printf(seq, " In%s", icmpmibmap[i].name);
	seq_puts(seq, " OutMsgs OutErrors");
	for (i = 0; icmpmibmap[i].name; i++)
		seq_printf(seq, " Out%s", icmpmibmap[i].name);
	seq_printf(seq, "\nIcmp: %lu %lu %lu",
		   snmp_fold_field(net->mib.icmp_statistics, ICMP_MIB_INMSGS),
		   snmp_fold_field(net->mib.icmp_statistics, ICMP_MIB_INERRORS),
		   snmp_fold_field(net->mib.icmp_statistics, ICMP_MIB_CSUMERRORS));
	for (i = 0; icmpmibmap[i].name; i++)
		seq_printf(seq, " %lu", (unsigned long)ptr[icmpmibmap[i].entry].read());
	seq_printf(seq, " %lu %lu", snmp_fold_field(net->mib.icmp_statistics, ICMP_MIB_OUTMSGS),
		   snmp_fold_field(net->mib.icmp_statistics, ICMP_MIB_OUTERRORS));
	for (i = 0; icmpmibmap[i].name; i++)
		seq_printf(seq, " %lu", (unsigned long)ptr[icmpmibmap[i].entry | 0x100].read());
}

static int snmp_seq_show_ipstats(struct seq_file *seq)
{
	struct net *net = seq_file_single_net(seq);
	int i;

	seq_puts(seq, "Ip: Forwarding DefaultTTL");
	for (i = 0; snmp4_ipstats_list[i].name; i++)
		seq_printf(seq, " %s", snmp4_ipstats_list[i].name);

	seq_printf(seq, "\nIp: %d %d", IPV4_DEVCONF_ALL(net, FORWARDING) ? 1 : 2,
		   net->ipv4.sysctl_ip_default_ttl);
	for (i = 0; snmp4_ipstats_list[i].name; i++)
		seq_printf(seq, " %llu",
			   (unsigned long long)snmp_fold_field64(net->mib.ip_statistics,
								 snmp4_ipstats_list[i].entry,
								 offsetof(struct ipstats_mib, syncp)));
	return 0;
}

static void snmp_put_list(struct seq_file *seq, const char *tag, const struct snmp_mib *list,
			  void *mib)
{
	int i;

	seq_printf(seq, "\n%s:", tag);
	for (i = 0; list[i].name; i++)
		seq_printf(seq, " %s", list[i].name);
	seq_printf(seq, "\n%s:", tag);
	for (i = 0; list[i].name; i++)
		seq_printf(seq, " %lu", snmp_fold_field(mib, list[i].entry));
}

static int snmp_seq_show(struct seq_file *seq, void *v)
{
	struct net *net = seq_file_single_net(seq);
	int i;

	snmp_seq_show_ipstats(seq);

	icmp_put(seq);
	icmpmsg_put(seq);

	seq_puts(seq, "\nTcp:");
	for (i = 0; snmp4_tcp_list[i].name; i++)
		seq_printf(seq, " %s", snmp4_tcp_list[i].name);
	seq_puts(seq, "\nTcp:");
	for (i = 0; snmp4_tcp_list[i].name; i++) {
		unsigned long val = snmp_fold_field(net->mib.tcp_statistics, snmp4_tcp_list[i].entry);

		/* MaxConn is signed: -1 means no limit. */
		if (snmp4_tcp_list[i].entry == TCP_MIB_MAXCONN)
			seq_printf(seq, " %ld", (long)val);
		else
			seq_printf(seq, " %lu", val);
	}

	snmp_put_list(seq, "Udp", snmp4_udp_list, net->mib.udp_statistics);
	snmp_put_list(seq, "UdpLite", snmp4_udp_list, net->mib.udplite_statistics);

	seq_putc(seq, '\n');
	return 0;
}

static int netstat_seq_show(struct seq_file *seq, void *v)
{
	struct net *net = seq_file_single_net(seq);
	int i;

	seq_puts(seq, "TcpExt:");
	for (i = 0; snmp4_net_list[i].name; i++)
		seq_printf(seq, " %s", snmp4_net_list[i].name);
	seq_puts(seq, "\nTcpExt:");
	for (i = 0; snmp4_net_list[i].name; i++)
		seq_printf(seq, " %lu",
			   snmp_fold_field(net->mib.net_statistics, snmp4_net_list[i].entry));

	seq_puts(seq, "\nIpExt:");
	for (i = 0; snmp4_ipextstats_list[i].name; i++)
		seq_printf(seq, " %s", snmp4_ipextstats_list[i].name);
	seq_puts(seq, "\nIpExt:");
	for (i = 0; snmp4_ipextstats_list[i].name; i++)
		seq_printf(seq, " %llu",
			   (unsigned long long)snmp_fold_field64(net->mib.ip_statistics,
								 snmp4_ipextstats_list[i].entry,
								 offsetof(struct ipstats_mib, syncp)));
	seq_putc(seq, '\n');
	return 0;
}

static long proto_pages(const struct proto *prot)
{
	return prot->memory_allocated ? prot->memory_allocated->read() : 0;
}

static int counter_positive(struct percpu_counter *c)
{
	return c ? (int)percpu_counter_sum_positive(c) : 0;
}

static int sockstat_seq_show(struct seq_file *seq, void *v)
{
	struct net *net = seq_file_single_net(seq);
	unsigned int frag_mem;
	int orphans, sockets;

	local_bh_disable();
	orphans = counter_positive(tcp_prot.orphan_count);
	sockets = counter_positive(tcp_prot.sockets_allocated);
	local_bh_enable();

	socket_seq_show(seq);
	seq_printf(seq, "TCP: inuse %d orphan %d tw %d alloc %d mem %ld\n",
		   sock_prot_inuse_get(net, &tcp_prot), orphans, tcp_death_row.tw_count.read(),
		   sockets, proto_pages(&tcp_prot));
	seq_printf(seq, "UDP: inuse %d mem %ld\n", sock_prot_inuse_get(net, &udp_prot),
		   udp_memory_allocated.read());
	seq_printf(seq, "UDPLITE: inuse %d\n", sock_prot_inuse_get(net, &udplite_prot));
	seq_printf(seq, "RAW: inuse %d\n", sock_prot_inuse_get(net, &raw_prot));
	frag_mem = ip_frag_mem(net);
	seq_printf(seq, "FRAG: inuse %u memory %u\n", !!frag_mem, frag_mem);
	return 0;
}

static int snmp_seq_open(struct inode *inode, struct file *file)
{
	return single_open_net(inode, file, snmp_seq_show);
}

static int netstat_seq_open(struct inode *inode, struct file *file)
{
	return single_open_net(inode, file, netstat_seq_show);
}

static int sockstat_seq_open(struct inode *inode, struct file *file)
{
	return single_open_net(inode, file, sockstat_seq_show);
}

#define IP_PROC_FOPS(name, opener)                                                     \
	static const struct file_operations name = {                                   \
		.owner = nullptr,                                                      \
		.llseek = seq_lseek,                                                   \
		.read = seq_read,                                                      \
		.open = opener,                                                        \
		.release = single_release_net,                                         \
	}

IP_PROC_FOPS(snmp_seq_fops, snmp_seq_open);
IP_PROC_FOPS(netstat_seq_fops, netstat_seq_open);
IP_PROC_FOPS(sockstat_seq_fops, sockstat_seq_open);

static int ip_proc_init_net(struct net *net)
{
	if (!proc_create("sockstat", 0444, net->proc_net, &sockstat_seq_fops))
		goto out_sockstat;
	if (!proc_create("netstat", 0444, net->proc_net, &netstat_seq_fops))
		goto out_netstat;
	if (!proc_create("snmp", 0444, net->proc_net, &snmp_seq_fops))
		goto out_snmp;
	return 0;

out_snmp:
	remove_proc_entry("netstat", net->proc_net);
out_netstat:
	remove_proc_entry("sockstat", net->proc_net);
out_sockstat:
	return -ENOMEM;
}

static void ip_proc_exit_net(struct net *net)
{
	remove_proc_entry("snmp", net->proc_net);
	remove_proc_entry("netstat", net->proc_net);
	remove_proc_entry("sockstat", net->proc_net);
}

static struct pernet_operations ip_proc_ops = {
	.list = {},
	.init = ip_proc_init_net,
	.exit = ip_proc_exit_net,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

int ip_misc_proc_init(void)
{
	return register_pernet_subsys(&ip_proc_ops);
}

KOVRA_END_DECLS

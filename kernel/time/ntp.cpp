// The NTP clock discipline: the length of the next tick in scaled nanoseconds,
// phase and frequency corrections, adjtime slews and leap seconds.
#include <vorna/compiler.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kstrtox.h>
#include <vorna/math64.h>
#include <vorna/printk.h>
#include <vorna/timex.h>

namespace {

constexpr int NTP_SCALE_SHIFT = 32;
constexpr long NTP_INTERVAL_FREQ = HZ;
constexpr s64 SECS_PER_DAY = 86400;
constexpr long NTP_PHASE_LIMIT = 16000000;	// us
constexpr s64 MAXPHASE = 500000000;		// ns
constexpr s64 MAXFREQ = 500000;			// ns/s
constexpr s64 MAXFREQ_SCALED = MAXFREQ << NTP_SCALE_SHIFT;
constexpr long MAXTC = 10;
constexpr int SHIFT_PLL = 2;
constexpr int SHIFT_FLL = 2;
constexpr s64 MINSEC = 256;
constexpr s64 MAXSEC = 2048;
constexpr s64 MAX_TAI_OFFSET = 100000;
constexpr long MAX_TICKADJ = 500;		// us per second
constexpr s64 MAX_TICKADJ_SCALED = (static_cast<s64>(MAX_TICKADJ) * NSEC_PER_USEC << NTP_SCALE_SHIFT) /
				   NTP_INTERVAL_FREQ;
constexpr s64 PPM_SCALE = static_cast<s64>(NSEC_PER_USEC) << (NTP_SCALE_SHIFT - 16);	// 65,536,000
constexpr int PPM_SCALE_INV_SHIFT = 19;
constexpr s64 PPM_SCALE_INV = ((1LL << (PPM_SCALE_INV_SHIFT + NTP_SCALE_SHIFT)) / PPM_SCALE) + 1;

struct ntp_data {
	unsigned long tick_usec;
	u64 tick_length;
	u64 tick_length_base;
	int time_state;
	int time_status;
	s64 time_offset;
	long time_constant;
	long time_maxerror;
	long time_esterror;
	s64 time_freq;
	time64_t time_reftime;
	long time_adjust;
	s64 ntp_tick_adj;
	time64_t ntp_next_leap_sec;
};

constinit ntp_data tk_ntp_data[1] = {{
	.tick_usec = USEC_PER_SEC / HZ,
	.tick_length = 0,
	.tick_length_base = 0,
	.time_state = TIME_OK,
	.time_status = STA_UNSYNC,
	.time_offset = 0,
	.time_constant = 2,
	.time_maxerror = NTP_PHASE_LIMIT,
	.time_esterror = NTP_PHASE_LIMIT,
	.time_freq = 0,
	.time_reftime = 0,
	.time_adjust = 0,
	.ntp_tick_adj = 0,
	.ntp_next_leap_sec = TIME64_MAX,
}};

// Arithmetic shift that rounds toward zero for negative values too.
s64 shift_right(s64 x, int s)
{
	return x < 0 ? -((-x) >> s) : x >> s;
}

s64 clamp64(s64 v, s64 lo, s64 hi) { return v < lo ? lo : v > hi ? hi : v; }

void ntp_update_frequency(ntp_data *ntpdata)
{
	u64 second_length = static_cast<u64>(ntpdata->tick_usec) * NSEC_PER_USEC * USER_HZ
			    << NTP_SCALE_SHIFT;

	second_length += static_cast<u64>(ntpdata->ntp_tick_adj);
	second_length += static_cast<u64>(ntpdata->time_freq);

	u64 new_base = div_u64(second_length, NTP_INTERVAL_FREQ);

	// At once, not at the next second.
	ntpdata->tick_length += new_base - ntpdata->tick_length_base;
	ntpdata->tick_length_base = new_base;
}

// Frequency-locked part of an offset update: only over long intervals.
s64 ntp_update_offset_fll(ntp_data *ntpdata, s64 offset64, s64 secs)
{
	ntpdata->time_status &= ~STA_MODE;
	if (secs < MINSEC)
		return 0;
	if (!(ntpdata->time_status & STA_FLL) && secs <= MAXSEC)
		return 0;
	ntpdata->time_status |= STA_MODE;
	return div64_s64(offset64 * (1LL << (NTP_SCALE_SHIFT - SHIFT_FLL)), secs);
}

void ntp_update_offset(ntp_data *ntpdata, s64 offset, time64_t real_secs)
{
	if (!(ntpdata->time_status & STA_PLL))
		return;

	if (!(ntpdata->time_status & STA_NANO)) {
		offset = clamp64(offset, -USEC_PER_SEC, USEC_PER_SEC);
		offset *= NSEC_PER_USEC;
	}
	offset = clamp64(offset, -MAXPHASE, MAXPHASE);

	s64 secs = real_secs - ntpdata->time_reftime;
	if (ntpdata->time_status & STA_FREQHOLD)
		secs = 0;
	ntpdata->time_reftime = real_secs;

	s64 freq_adj = ntp_update_offset_fll(ntpdata, offset, secs);
	s64 pll_limit = 1LL << (SHIFT_PLL + 1 + ntpdata->time_constant);
	if (secs > pll_limit)
		secs = pll_limit;
	freq_adj += offset * secs * (1LL << (NTP_SCALE_SHIFT - 2 * (SHIFT_PLL + 2 + ntpdata->time_constant)));

	ntpdata->time_freq = clamp64(freq_adj + ntpdata->time_freq, -MAXFREQ_SCALED, MAXFREQ_SCALED);
	ntpdata->time_offset = div_s64(offset * (1LL << NTP_SCALE_SHIFT), NTP_INTERVAL_FREQ);
}

void process_adj_status(ntp_data *ntpdata, const kernel_timex *txc, time64_t real_secs)
{
	if ((ntpdata->time_status & STA_PLL) && !(txc->status & STA_PLL)) {
		ntpdata->time_state = TIME_OK;
		ntpdata->time_status = STA_UNSYNC;
		ntpdata->ntp_next_leap_sec = TIME64_MAX;
	}
	// Phase updates restart counting from now.
	if (!(ntpdata->time_status & STA_PLL) && (txc->status & STA_PLL))
		ntpdata->time_reftime = real_secs;

	ntpdata->time_status &= STA_RONLY;
	ntpdata->time_status |= txc->status & ~STA_RONLY;
}

void process_adjtimex_modes(ntp_data *ntpdata, const kernel_timex *txc, time64_t real_secs,
			    s32 *time_tai)
{
	if (txc->modes & ADJ_STATUS)
		process_adj_status(ntpdata, txc, real_secs);
	if (txc->modes & ADJ_NANO)
		ntpdata->time_status |= STA_NANO;
	if (txc->modes & ADJ_MICRO)
		ntpdata->time_status &= ~STA_NANO;
	if (txc->modes & ADJ_FREQUENCY) {
		// Clamp before scaling: a huge request must not wrap.
		s64 freq = clamp64(txc->freq, -(MAXFREQ_SCALED / PPM_SCALE), MAXFREQ_SCALED / PPM_SCALE);
		ntpdata->time_freq = clamp64(freq * PPM_SCALE, -MAXFREQ_SCALED, MAXFREQ_SCALED);
	}
	if (txc->modes & ADJ_MAXERROR)
		ntpdata->time_maxerror = static_cast<long>(clamp64(txc->maxerror, 0, NTP_PHASE_LIMIT));
	if (txc->modes & ADJ_ESTERROR)
		ntpdata->time_esterror = static_cast<long>(clamp64(txc->esterror, 0, NTP_PHASE_LIMIT));
	if (txc->modes & ADJ_TIMECONST) {
		s64 tc = clamp64(txc->constant, 0, MAXTC);
		if (!(ntpdata->time_status & STA_NANO))
			tc += 4;
		ntpdata->time_constant = static_cast<long>(clamp64(tc, 0, MAXTC));
	}
	if ((txc->modes & ADJ_TAI) && txc->constant >= 0 && txc->constant <= MAX_TAI_OFFSET)
		*time_tai = static_cast<s32>(txc->constant);
	if (txc->modes & ADJ_OFFSET)
		ntp_update_offset(ntpdata, txc->offset, real_secs);
	if (txc->modes & ADJ_TICK)
		ntpdata->tick_usec = static_cast<unsigned long>(txc->tick);
	if (txc->modes & (ADJ_TICK | ADJ_FREQUENCY | ADJ_OFFSET))
		ntp_update_frequency(ntpdata);
}

bool is_error_status(int status)
{
	return status & (STA_UNSYNC | STA_CLOCKERR);
}

}

void ntp_clear(unsigned int id)
{
	ntp_data *ntpdata = &tk_ntp_data[id];

	ntpdata->time_adjust = 0;
	ntpdata->time_status |= STA_UNSYNC;
	ntpdata->time_maxerror = NTP_PHASE_LIMIT;
	ntpdata->time_esterror = NTP_PHASE_LIMIT;
	ntp_update_frequency(ntpdata);
	ntpdata->tick_length = ntpdata->tick_length_base;
	ntpdata->time_offset = 0;
	ntpdata->ntp_next_leap_sec = TIME64_MAX;
}

u64 ntp_tick_length(unsigned int id)
{
	return tk_ntp_data[id].tick_length;
}

ktime_t ntp_get_next_leap(unsigned int id)
{
	const ntp_data *ntpdata = &tk_ntp_data[id];

	if (ntpdata->time_state == TIME_INS && (ntpdata->time_status & STA_INS))
		return ktime_set(ntpdata->ntp_next_leap_sec, 0);
	return KTIME_MAX;
}

int second_overflow(unsigned int id, time64_t secs)
{
	ntp_data *ntpdata = &tk_ntp_data[id];
	int leap = 0;

	// Leap seconds take effect at the end of the UTC day.
	switch (ntpdata->time_state) {
	case TIME_OK:
		if (ntpdata->time_status & STA_INS) {
			ntpdata->time_state = TIME_INS;
			ntpdata->ntp_next_leap_sec = secs + SECS_PER_DAY - secs % SECS_PER_DAY;
		} else if (ntpdata->time_status & STA_DEL) {
			ntpdata->time_state = TIME_DEL;
			ntpdata->ntp_next_leap_sec = secs + SECS_PER_DAY - (secs + 1) % SECS_PER_DAY;
		}
		break;
	case TIME_INS:
		if (!(ntpdata->time_status & STA_INS)) {
			ntpdata->ntp_next_leap_sec = TIME64_MAX;
			ntpdata->time_state = TIME_OK;
		} else if (secs == ntpdata->ntp_next_leap_sec) {
			leap = -1;
			ntpdata->time_state = TIME_OOP;
			pr_notice("Clock: inserting leap second 23:59:60 UTC\n");
		}
		break;
	case TIME_DEL:
		if (!(ntpdata->time_status & STA_DEL)) {
			ntpdata->ntp_next_leap_sec = TIME64_MAX;
			ntpdata->time_state = TIME_OK;
		} else if (secs == ntpdata->ntp_next_leap_sec) {
			leap = 1;
			ntpdata->ntp_next_leap_sec = TIME64_MAX;
			ntpdata->time_state = TIME_WAIT;
			pr_notice("Clock: deleting leap second 23:59:59 UTC\n");
		}
		break;
	case TIME_OOP:
		ntpdata->ntp_next_leap_sec = TIME64_MAX;
		ntpdata->time_state = TIME_WAIT;
		break;
	case TIME_WAIT:
		if (!(ntpdata->time_status & (STA_INS | STA_DEL)))
			ntpdata->time_state = TIME_OK;
		break;
	}

	ntpdata->time_maxerror += MAXFREQ / NSEC_PER_USEC;
	if (ntpdata->time_maxerror > NTP_PHASE_LIMIT) {
		ntpdata->time_maxerror = NTP_PHASE_LIMIT;
		ntpdata->time_status |= STA_UNSYNC;
	}

	// A share of the remaining phase offset goes into the next second's ticks.
	ntpdata->tick_length = ntpdata->tick_length_base;
	s64 delta = shift_right(ntpdata->time_offset, SHIFT_PLL + static_cast<int>(ntpdata->time_constant));
	ntpdata->time_offset -= delta;
	ntpdata->tick_length += static_cast<u64>(delta);

	// adjtime-style slew, at most 500 us per second.
	if (ntpdata->time_adjust > MAX_TICKADJ) {
		ntpdata->time_adjust -= MAX_TICKADJ;
		ntpdata->tick_length += MAX_TICKADJ_SCALED;
	} else if (ntpdata->time_adjust < -MAX_TICKADJ) {
		ntpdata->time_adjust += MAX_TICKADJ;
		ntpdata->tick_length -= MAX_TICKADJ_SCALED;
	} else {
		ntpdata->tick_length += static_cast<u64>(static_cast<s64>(ntpdata->time_adjust) * NSEC_PER_USEC /
							 NTP_INTERVAL_FREQ)
					<< NTP_SCALE_SHIFT;
		ntpdata->time_adjust = 0;
	}
	return leap;
}

int ntp_adjtimex(unsigned int id, kernel_timex *txc, const timespec64 *ts, s32 *time_tai)
{
	ntp_data *ntpdata = &tk_ntp_data[id];
	int result;

	if (txc->modes & ADJ_ADJTIME) {
		long save_adjust = ntpdata->time_adjust;

		if (!(txc->modes & ADJ_OFFSET_READONLY)) {
			ntpdata->time_adjust = static_cast<long>(txc->offset);
			ntp_update_frequency(ntpdata);
		}
		txc->offset = save_adjust;
	} else {
		if (txc->modes)
			process_adjtimex_modes(ntpdata, txc, ts->tv_sec, time_tai);

		txc->offset = shift_right(ntpdata->time_offset * NTP_INTERVAL_FREQ, NTP_SCALE_SHIFT);
		if (!(ntpdata->time_status & STA_NANO))
			txc->offset /= NSEC_PER_USEC;
	}

	result = ntpdata->time_state;
	if (is_error_status(ntpdata->time_status))
		result = TIME_ERROR;

	txc->freq = shift_right((ntpdata->time_freq >> PPM_SCALE_INV_SHIFT) * PPM_SCALE_INV, NTP_SCALE_SHIFT);
	txc->maxerror = ntpdata->time_maxerror;
	txc->esterror = ntpdata->time_esterror;
	txc->status = ntpdata->time_status;
	txc->constant = ntpdata->time_constant;
	txc->precision = 1;
	txc->tolerance = MAXFREQ_SCALED / PPM_SCALE;
	txc->tick = static_cast<s64>(ntpdata->tick_usec);
	txc->tai = *time_tai;
	txc->ppsfreq = txc->jitter = 0;
	txc->shift = 0;
	txc->stabil = txc->jitcnt = txc->calcnt = txc->errcnt = txc->stbcnt = 0;

	txc->time.tv_sec = ts->tv_sec;
	txc->time.tv_usec = ts->tv_nsec;
	if (!(ntpdata->time_status & STA_NANO))
		txc->time.tv_usec = ts->tv_nsec / NSEC_PER_USEC;

	// Between the leap second and the tick that applies it, report it already.
	if (ts->tv_sec >= ntpdata->ntp_next_leap_sec) {
		if (ntpdata->time_state == TIME_INS && (ntpdata->time_status & STA_INS)) {
			result = TIME_OOP;
			txc->tai++;
			txc->time.tv_sec--;
		}
		if (ntpdata->time_state == TIME_DEL && (ntpdata->time_status & STA_DEL)) {
			result = TIME_WAIT;
			txc->tai--;
			txc->time.tv_sec++;
		}
		if (ntpdata->time_state == TIME_OOP && ts->tv_sec == ntpdata->ntp_next_leap_sec)
			result = TIME_WAIT;
	}
	return result;
}

// The board has no persistent clock writer of its own.
int update_persistent_clock64(timespec64 now)
{
	(void)now;
	return -ENODEV;
}

bool ntp_synced()
{
	return !(READ_ONCE(tk_ntp_data[0].time_status) & STA_UNSYNC);
}

void ntp_init()
{
	ntp_clear(0);
	ntp_init_cmos_sync();
}

namespace {

int ntp_tick_adj_setup(char *str)
{
	s64 adj;
	int rc = kstrtoll(str, 0, &adj);

	if (rc)
		return rc;
	tk_ntp_data[0].ntp_tick_adj = adj * (1LL << NTP_SCALE_SHIFT);
	return 1;
}
__setup("ntp_tick_adj=", ntp_tick_adj_setup);

}

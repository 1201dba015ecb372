// The MC146818 real-time clock: registers and the update-safe read.
#pragma once

#include <vorna/types.h>

struct raw_spinlock_t;
struct rtc_time;

constexpr unsigned int RTC_SECONDS = 0;
constexpr unsigned int RTC_MINUTES = 2;
constexpr unsigned int RTC_HOURS = 4;
constexpr unsigned int RTC_DAY_OF_MONTH = 7;
constexpr unsigned int RTC_MONTH = 8;
constexpr unsigned int RTC_YEAR = 9;
constexpr unsigned int RTC_REG_A = 10;
constexpr unsigned int RTC_REG_B = 11;
constexpr unsigned int RTC_REG_C = 12;
constexpr unsigned int RTC_REG_D = 13;

constexpr u8 RTC_UIP = 0x80;		// register A: update in progress
constexpr u8 RTC_DIV_CTL = 0x70;	// register A: divider bits
constexpr u8 RTC_REF_CLCK_32KHZ = 0x20;
constexpr u8 RTC_SET = 0x80;		// register B: updates frozen
constexpr u8 RTC_PIE = 0x40;		// register B: periodic interrupt enabled
constexpr u8 RTC_DM_BINARY = 0x04;	// register B: binary, not BCD
constexpr u8 RTC_24H = 0x02;
constexpr u8 RTC_IRQF = 0x80;		// register C: an enabled interrupt is pending
constexpr u8 RTC_RATE_MASK = 0x0f;	// register A: periodic rate select

// Serialises every multi-register sequence on the chip.
extern raw_spinlock_t rtc_lock;

// The board's register access through the index and data ports.
u8 CMOS_READ(unsigned int reg);
void CMOS_WRITE(u8 value, unsigned int reg);

// Runs callback (when given) inside a window with no update cycle; true when a
// consistent window was found within timeout_ms.
bool mc146818_avoid_UIP(void (*callback)(unsigned char seconds, void *param), int timeout_ms, void *param);
bool mc146818_does_rtc_work();
// Reads the date; 0, or -ETIMEDOUT (time zeroed) without an update-free window.
int mc146818_get_time(rtc_time *time, int timeout_ms);

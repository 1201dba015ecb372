// Operation codes of the cache instruction: the cache selector in bits 1..0,
// the operation in bits 4..2.
#pragma once

#define Index_Invalidate_I 0x00
#define Index_Writeback_Inv_D 0x01
#define Index_Load_Tag_D 0x05
#define Index_Writeback_Inv_SD 0x03
#define Index_Store_Tag_I 0x08
#define Index_Store_Tag_D 0x09
#define Hit_Invalidate_I 0x10
#define Hit_Invalidate_D 0x11
#define Hit_Invalidate_SD 0x13
#define Fill_I 0x14
#define Hit_Writeback_Inv_D 0x15
#define Hit_Writeback_Inv_SD 0x17

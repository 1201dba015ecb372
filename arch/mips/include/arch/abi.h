// The ABI record of a running program and the vDSO image it maps.
#pragma once

struct mips_vdso_image {
	unsigned long size;		// bytes of the image, a whole number of pages
};

struct mips_abi {
	const mips_vdso_image *vdso;
};

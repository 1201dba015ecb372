#include <arch/cpu-info.h>
#include <vorna/delay.h>
#include <vorna/smp.h>

void calibrate_delay()
{
	// Stand-in: no tick to calibrate against yet; an assumed 100 loops per
	// microsecond (1000000 per jiffy at 100 Hz) stands for the measurement.
	current_cpu_data.delay_loops = 1000000;
}

// Volume, obstruction, occlusion, cone and distances (filled in by the loudness work).
#include "voice/voice.h"

double volume_to_attenuation(float) { return 0; }
LONG attenuation_to_long(double) { return 0; }
void apply_volume(Sample3D&) {}
void apply_cone(Sample3D&) {}
void KEV_CALL KEV_set_3D_sample_volume(Sample3D*, int32_t) {}
int32_t KEV_CALL KEV_3D_sample_volume(Sample3D*) { return 0; }
void KEV_CALL KEV_set_3D_sample_obstruction(Sample3D*, float) {}
float KEV_CALL KEV_3D_sample_obstruction(Sample3D*) { return 0; }
void KEV_CALL KEV_set_3D_sample_occlusion(Sample3D*, float) {}
float KEV_CALL KEV_3D_sample_occlusion(Sample3D*) { return 0; }
void KEV_CALL KEV_set_3D_sample_cone(Sample3D*, float, float, int32_t) {}
void KEV_CALL KEV_3D_sample_cone(Sample3D*, float*, float*, int32_t*) {}
void KEV_CALL KEV_set_3D_sample_distances(Sample3D*, float, float) {}
void KEV_CALL KEV_3D_sample_distances(Sample3D*, float*, float*) {}

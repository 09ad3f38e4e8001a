/*
 * Registers the WaveAudio interface with the module system at global scope.
 */
#include "WaveAudio.h"

TARNEL_REGISTER_INTERFACE(tarnel::WaveAudio);

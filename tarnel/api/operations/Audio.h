// The operations of the interfaces of audio, in entry order
// (entry 0, getInterfaceInfo, comes from the module framework). See
// InterfaceTable.h for the macros.

TARNEL_INTERFACE(AudioApi,
    TARNEL_OPERATION(1, std::uint32_t, audioSetSpeechVolume, (std::uint8_t value), (value))
    TARNEL_OPERATION(2, std::uint8_t, audioGetSpeechVolume, (), ())
    TARNEL_OPERATION(3, std::uint32_t, audioMute, (std::uint32_t value), (value))
    TARNEL_OPERATION(4, std::uint32_t, audioSetDtmfVolume, (std::uint8_t value), (value))
    TARNEL_OPERATION(5, std::uint8_t, audioGetDtmfVolume, (), ())
    TARNEL_OPERATION(6, std::uint32_t, audioDtmfToneOn, (std::uint32_t value), (value))
    TARNEL_OPERATION(7, void, audioDtmfToneOff, (), ())
    TARNEL_OPERATION(8, void, audioStart, (), ())
    TARNEL_OPERATION(9, void, audioStop, (), ())
    TARNEL_OPERATION(10, void, audioCallProgressTone, (std::uint32_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(11, std::uint32_t, audioHeadsetConnected, (), ())
    TARNEL_OPERATION(12, void, audioSelectSet, (std::uint32_t value), (value))
    TARNEL_OPERATION(13, std::uint32_t, audioSetTTYOption, (std::uint32_t value), (value))
    TARNEL_OPERATION(14, std::uint32_t, audioGetTTYOption, (), ())
    TARNEL_OPERATION(15, std::uint32_t, audioGetAVCMode, (), ())
    TARNEL_OPERATION(16, std::uint32_t, audioSetAVCMode, (std::uint32_t value), (value))
    TARNEL_OPERATION(17, std::uint8_t, getAudioState, (), ())
)
TARNEL_INTERFACE(LoudAudioApi,
    TARNEL_OPERATION(1, std::uint32_t, loudAudioSet, (std::uint32_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(2, std::uint32_t, loudAudioGet, (std::uint32_t value), (value))
)
TARNEL_INTERFACE(AudioAlertApi,
    TARNEL_OPERATION(1, void, startAudioTune, (void* pointer, std::uint32_t value), (pointer, value))
    TARNEL_OPERATION(2, void, setAudioVolume, (std::uint8_t value), (value))
    TARNEL_OPERATION(3, std::uint8_t, getAudioVolume, (), ())
    TARNEL_OPERATION(4, void, stopAudioTune, (), ())
)
TARNEL_INTERFACE(BuzzerAlertApi,
    TARNEL_OPERATION(1, void, startBuzzerTune, (void* pointer, std::uint32_t value), (pointer, value))
    TARNEL_OPERATION(2, void, playBuzzerTune, (void* pointer, std::uint32_t value), (pointer, value))
    TARNEL_OPERATION(3, void, stopBuzzerTune, (), ())
    TARNEL_OPERATION(4, void, setBuzzerVolume, (std::uint8_t value), (value))
    TARNEL_OPERATION(5, std::uint8_t, getBuzzerVolume, (), ())
)
TARNEL_INTERFACE(VibratorAlertApi,
    TARNEL_OPERATION(1, std::uint32_t, startVibrate, (std::uint32_t duration), (duration))
    TARNEL_OPERATION(2, void, stopVibrate, (), ())
)
TARNEL_INTERFACE(CommonMelodyApi,
    TARNEL_OPERATION(1, std::uint8_t, melodyGetVolume, (), ())
    TARNEL_OPERATION(2, void, melodyForceAmpOn, (std::uint32_t value), (value))
    TARNEL_OPERATION(3, std::uint32_t, melodySetVolume, (std::uint8_t value), (value))
    TARNEL_OPERATION(4, std::uint32_t, melodyPwmSync, (std::uint32_t value), (value))
)
TARNEL_INTERFACE(MidiApi,
    TARNEL_OPERATION(1, std::uint32_t, melodyPlayMidi, (void* song, std::uint32_t size, std::uint16_t value1,
                                                        std::uint32_t value2),
        (song, size, value1, value2))
    TARNEL_OPERATION(2, std::uint32_t, melodyStopMidi, (), ())
)
TARNEL_INTERFACE(AdpcmApi,
    TARNEL_OPERATION(1, std::uint32_t, melodyPlayAdpcm, (void* pointer, std::uint32_t value1, std::uint16_t value2,
                                                         std::uint32_t value3),
        (pointer, value1, value2, value3))
    TARNEL_OPERATION(2, std::uint32_t, melodyStopAdpcm, (), ())
    TARNEL_OPERATION(3, std::uint32_t, melodySetAdpcmVolume, (std::uint8_t value), (value))
    TARNEL_OPERATION(4, std::uint8_t, melodyGetAdpcmVolume, (), ())
)
TARNEL_INTERFACE(StreamingAudioApi,
    TARNEL_OPERATION(1, std::uint16_t, streamingIsSupported, (std::uint16_t value), (value))
    TARNEL_OPERATION(2, std::uint32_t, streamingGetAvailableCodecs, (std::uint16_t value1, std::uint32_t value2,
                                                                     std::uint32_t value3, std::uint32_t value4),
        (value1, value2, value3, value4))
    TARNEL_OPERATION(3, std::uint16_t, streamingStartSession, (std::uint32_t value), (value))
    TARNEL_OPERATION(4, void, streamingEndSession, (std::uint16_t value), (value))
    TARNEL_OPERATION(5, std::uint32_t, streamingRender, (std::uint16_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(6, std::uint32_t, streamingFetch, (std::uint16_t value1, std::uint32_t value2), (value1, value2))
    TARNEL_OPERATION(7, std::uint32_t, streamingGetProperties, (std::uint16_t value1, std::uint32_t value2),
        (value1, value2))
)

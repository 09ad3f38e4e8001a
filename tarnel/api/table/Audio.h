// Exports of audio. See ExportTable.h.

// --- AudioApi ---
TARNEL_FORWARD(std::uint32_t, KovAudioSetSpeechVolume, AudioApi, 1, (std::uint8_t value),
               api.audioSetSpeechVolume(value))
TARNEL_FORWARD(std::uint8_t, KovAudioGetSpeechVolume, AudioApi, 2, (), api.audioGetSpeechVolume())
TARNEL_FORWARD(std::uint32_t, KovAudioMute, AudioApi, 3, (std::uint32_t value), api.audioMute(value))
TARNEL_FORWARD(std::uint32_t, KovAudioSetDtmfVolume, AudioApi, 4, (std::uint8_t value), api.audioSetDtmfVolume(value))
TARNEL_FORWARD(std::uint8_t, KovAudioGetDtmfVolume, AudioApi, 5, (), api.audioGetDtmfVolume())
TARNEL_FORWARD(std::uint32_t, KovAudioDtmfToneOn, AudioApi, 6, (std::uint32_t value), api.audioDtmfToneOn(value))
TARNEL_FORWARD(void, KovAudioDtmfToneOff, AudioApi, 7, (), api.audioDtmfToneOff())
TARNEL_FORWARD(void, KovAudioStart, AudioApi, 8, (), api.audioStart())
TARNEL_FORWARD(void, KovAudioStop, AudioApi, 9, (), api.audioStop())
TARNEL_FORWARD(void, KovAudioCallProgressTone, AudioApi, 10, (std::uint32_t value1, std::uint32_t value2),
               api.audioCallProgressTone(value1, value2))
TARNEL_FORWARD(std::uint32_t, KovAudioHeadsetConnected, AudioApi, 11, (), api.audioHeadsetConnected())
TARNEL_FORWARD(void, KovAudioSelectSet, AudioApi, 12, (std::uint32_t value), api.audioSelectSet(value))
TARNEL_FORWARD(std::uint32_t, KovAudioSetTTYOption, AudioApi, 13, (std::uint32_t value), api.audioSetTTYOption(value))
TARNEL_FORWARD(std::uint32_t, KovAudioGetTTYOption, AudioApi, 14, (), api.audioGetTTYOption())
TARNEL_FORWARD(std::uint32_t, KovAudioGetAVCMode, AudioApi, 15, (), api.audioGetAVCMode())
TARNEL_FORWARD(std::uint32_t, KovAudioSetAVCMode, AudioApi, 16, (std::uint32_t value), api.audioSetAVCMode(value))

// --- LoudAudioApi ---
TARNEL_FORWARD(std::uint32_t, KovLoudAudioSet, LoudAudioApi, 1, (std::uint32_t value1, std::uint32_t value2),
               api.loudAudioSet(value1, value2))
TARNEL_FORWARD(std::uint32_t, KovLoudAudioGet, LoudAudioApi, 2, (std::uint32_t value), api.loudAudioGet(value))

// --- AudioAlertApi ---
TARNEL_FORWARD(void, KovStartAudioTune, AudioAlertApi, 1, (void* pointer, std::uint32_t value),
               api.startAudioTune(pointer, value))
TARNEL_FORWARD(void, KovSetAudioVolume, AudioAlertApi, 2, (std::uint8_t value), api.setAudioVolume(value))
TARNEL_FORWARD(std::uint8_t, KovGetAudioVolume, AudioAlertApi, 3, (), api.getAudioVolume())
TARNEL_FORWARD(void, KovStopAudioTune, AudioAlertApi, 4, (), api.stopAudioTune())

// --- BuzzerAlertApi ---
TARNEL_FORWARD(void, KovStartBuzzerTune, BuzzerAlertApi, 1, (void* pointer, std::uint32_t value),
               api.startBuzzerTune(pointer, value))
TARNEL_FORWARD(void, KovPlayBuzzerTune, BuzzerAlertApi, 2, (void* pointer, std::uint32_t value),
               api.playBuzzerTune(pointer, value))
TARNEL_FORWARD(void, KovStopBuzzerTune, BuzzerAlertApi, 3, (), api.stopBuzzerTune())
TARNEL_FORWARD(void, KovSetBuzzerVolume, BuzzerAlertApi, 4, (std::uint8_t value), api.setBuzzerVolume(value))
TARNEL_FORWARD(std::uint8_t, KovGetBuzzerVolume, BuzzerAlertApi, 5, (), api.getBuzzerVolume())

// --- VibratorAlertApi ---
TARNEL_FORWARD(std::uint32_t, KovStartVibrate, VibratorAlertApi, 1, (std::uint32_t duration),
               api.startVibrate(duration))
TARNEL_FORWARD(void, KovStopVibrate, VibratorAlertApi, 2, (), api.stopVibrate())

// --- CommonMelodyApi ---
TARNEL_FORWARD(std::uint8_t, KovMelodyGetVolume, CommonMelodyApi, 1, (), api.melodyGetVolume())
TARNEL_FORWARD(void, KovMelodyForceAmpOn, CommonMelodyApi, 2, (std::uint32_t value), api.melodyForceAmpOn(value))
TARNEL_FORWARD(std::uint32_t, KovMelodySetVolume, CommonMelodyApi, 3, (std::uint8_t value), api.melodySetVolume(value))
TARNEL_FORWARD(std::uint32_t, KovMelodyPwmSync, CommonMelodyApi, 4, (std::uint32_t value), api.melodyPwmSync(value))

// --- MidiApi ---
TARNEL_FORWARD(std::uint32_t, KovMelodyPlayMidi, MidiApi, 1, (void* song, std::uint32_t size, std::uint16_t value1,
                                                              std::uint32_t value2),
               api.melodyPlayMidi(song, size, value1, value2))
TARNEL_FORWARD(std::uint32_t, KovMelodyStopMidi, MidiApi, 2, (), api.melodyStopMidi())

// --- AdpcmApi ---
TARNEL_FORWARD(std::uint32_t, KovMelodyPlayAdpcm, AdpcmApi, 1, (void* pointer, std::uint32_t value1,
                                                                std::uint16_t value2, std::uint32_t value3),
               api.melodyPlayAdpcm(pointer, value1, value2, value3))
TARNEL_FORWARD(std::uint32_t, KovMelodyStopAdpcm, AdpcmApi, 2, (), api.melodyStopAdpcm())
TARNEL_FORWARD(std::uint32_t, KovMelodySetAdpcmVolume, AdpcmApi, 3, (std::uint8_t value),
               api.melodySetAdpcmVolume(value))
TARNEL_FORWARD(std::uint8_t, KovMelodyGetAdpcmVolume, AdpcmApi, 4, (), api.melodyGetAdpcmVolume())

// --- StreamingAudioApi ---
TARNEL_FORWARD(std::uint16_t, KovStreamingIsSupported, StreamingAudioApi, 1, (std::uint16_t value),
               api.streamingIsSupported(value))
TARNEL_FORWARD(std::uint32_t, KovStreamingGetAvailableCodecs, StreamingAudioApi, 2, (std::uint16_t value1,
                                                                                     std::uint32_t value2,
                                                                                     std::uint32_t value3,
                                                                                     std::uint32_t value4),
               api.streamingGetAvailableCodecs(value1, value2, value3, value4))
TARNEL_FORWARD(std::uint16_t, KovStreamingStartSession, StreamingAudioApi, 3, (std::uint32_t value),
               api.streamingStartSession(value))
TARNEL_FORWARD(void, KovStreamingEndSession, StreamingAudioApi, 4, (std::uint16_t value),
               api.streamingEndSession(value))
TARNEL_FORWARD(std::uint32_t, KovStreamingRender, StreamingAudioApi, 5, (std::uint16_t value1, std::uint32_t value2),
               api.streamingRender(value1, value2))
TARNEL_FORWARD(std::uint32_t, KovStreamingFetch, StreamingAudioApi, 6, (std::uint16_t value1, std::uint32_t value2),
               api.streamingFetch(value1, value2))
TARNEL_FORWARD(std::uint32_t, KovStreamingGetProperties, StreamingAudioApi, 7, (std::uint16_t value1,
                                                                                std::uint32_t value2),
               api.streamingGetProperties(value1, value2))

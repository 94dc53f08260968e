// The adapter functions behind the codec table's rows. Callers go through the
// table; tests also reach the adapters directly.
#pragma once

#include "oxpaudiocodecs/oxpcodecs.h"

// PCM: a copy codec; samples travel in the sender's byte order.
void* oxpcodecs_pcm_create(const oxpcodecs_config* config);
void oxpcodecs_pcm_destroy(void* state);
void oxpcodecs_pcm_reset(void* state);
int oxpcodecs_pcm_encode(void* state, const int16_t* pcm, int in_bytes, uint8_t* out, int out_capacity);
int oxpcodecs_pcm_decode(void* state, const uint8_t* in, int in_len, int16_t* out, int out_capacity, int* consumed);

// Speex (narrowband 8 kHz quality 5, wideband 16 kHz quality 8, ultra-wideband 32 kHz quality 10).
void* oxpcodecs_speex_create(bool encoder, int rate, int quality);
void* oxpcodecs_speex_nb_enc_create(const oxpcodecs_config* config);
void* oxpcodecs_speex_nb_dec_create(const oxpcodecs_config* config);
void* oxpcodecs_speex_wb_enc_create(const oxpcodecs_config* config);
void* oxpcodecs_speex_wb_dec_create(const oxpcodecs_config* config);
void* oxpcodecs_speex_uwb_enc_create(const oxpcodecs_config* config);
void* oxpcodecs_speex_uwb_dec_create(const oxpcodecs_config* config);
void oxpcodecs_speex_destroy(void* state);
void oxpcodecs_speex_reset(void* state);
int oxpcodecs_speex_encode(void* state, const int16_t* pcm, int in_bytes, uint8_t* out, int out_capacity);
int oxpcodecs_speex_decode(void* state, const uint8_t* in, int in_len, int16_t* out, int out_capacity, int* consumed);

// Opus (mono, 48 kHz).
void* oxpcodecs_opus_enc_create(const oxpcodecs_config* config);
void* oxpcodecs_opus_dec_create(const oxpcodecs_config* config);
void oxpcodecs_opus_destroy(void* state);
void oxpcodecs_opus_reset(void* state);
int oxpcodecs_opus_encode(void* state, const int16_t* pcm, int in_bytes, uint8_t* out, int out_capacity);
int oxpcodecs_opus_decode(void* state, const uint8_t* in, int in_len, int16_t* out, int out_capacity, int* consumed);
int oxpcodecs_opus_decode_mode(void* state, const uint8_t* in, int in_len, int16_t* out, int out_capacity,
                               int* consumed, int mode);
int oxpcodecs_opus_dtx_state(void* state);
// Whether a bare Opus packet carries in-band FEC data (SILK LBRR flag of its first frame).
bool oxpcodecs_opus_packet_has_fec(const uint8_t* packet, int len);
// Whether a bare Opus packet is SILK-coded with a voice-activity flag set.
bool oxpcodecs_opus_packet_has_voice(const uint8_t* packet, int len);

// WavPack packets (4 bits per sample, hybrid).
void* oxpcodecs_wavpack_enc_create(const oxpcodecs_config* config);
void* oxpcodecs_wavpack_dec_create(const oxpcodecs_config* config);
void oxpcodecs_wavpack_destroy(void* state);
void oxpcodecs_wavpack_reset(void* state);
int oxpcodecs_wavpack_encode(void* state, const int16_t* pcm, int in_bytes, uint8_t* out, int out_capacity);
int oxpcodecs_wavpack_decode(void* state, const uint8_t* in, int in_len, int16_t* out, int out_capacity, int* consumed);
int oxpcodecs_wavpack_skip(void* state, const uint8_t* in, int in_len, int* consumed);

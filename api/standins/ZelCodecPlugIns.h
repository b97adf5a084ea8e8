/*
 * Declares the codec plug-ins' start and stop functions and the getters of their encoder and
 * decoder tables. Each Initialize answers a ZelBool and has an Uninitialize partner. The two
 * groups don't match one to one: L16 appears only among the pairs and PCMU only among the getters.
 */
#ifndef API_STANDINS_ZELCODECPLUGINS_H
#define API_STANDINS_ZELCODECPLUGINS_H

#include "codecs/ZelMediaPlugIn.h"

ZelBool ZelVp9SvcPlugInsInitialize(void);
void ZelVp9SvcPlugInsUninitialize(void);
ZelBool ZelVp8PlugInsInitialize(void);
void ZelVp8PlugInsUninitialize(void);
ZelBool ZelH264SvcPlugInsInitialize(void);
void ZelH264SvcPlugInsUninitialize(void);
ZelBool ZelOpusPlugInInitialize(void);
void ZelOpusPlugInUninitialize(void);
ZelBool ZelSpeexPlugInInitialize(void);
void ZelSpeexPlugInUninitialize(void);
ZelBool ZelRedPlugInInitialize(void);
void ZelRedPlugInUninitialize(void);
ZelBool ZelL16PlugInInitialize(void);
void ZelL16PlugInUninitialize(void);

/* Each codec's static operation tables. */
const ZelMediaEncoderOps* ZelOpusEncoderPlugInGetOps(void);
const ZelMediaDecoderOps* ZelOpusDecoderPlugInGetOps(void);
const ZelMediaEncoderOps* ZelSpeexEncoderPlugInGetOps(void);
const ZelMediaDecoderOps* ZelSpeexDecoderPlugInGetOps(void);
const ZelMediaEncoderOps* ZelRedEncoderPlugInGetOps(void);
const ZelMediaDecoderOps* ZelRedDecoderPlugInGetOps(void);
const ZelMediaEncoderOps* ZelPcmuEncoderPlugInGetOps(void);
const ZelMediaDecoderOps* ZelPcmuDecoderPlugInGetOps(void);
const ZelMediaEncoderOps* ZelVp8EncoderPlugInGetOps(void);
const ZelMediaDecoderOps* ZelVp8DecoderPlugInGetOps(void);
const ZelMediaEncoderOps* ZelH264SvcEncoderPlugInGetOps(void);
const ZelMediaDecoderOps* ZelH264SvcDecoderPlugInGetOps(void);
const ZelMediaEncoderOps* ZelVp9SvcEncoderPlugInGetOps(void);
const ZelMediaDecoderOps* ZelVp9SvcDecoderPlugInGetOps(void);

#endif

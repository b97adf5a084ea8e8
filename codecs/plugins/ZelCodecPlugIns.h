#ifndef CODECS_PLUGINS_ZELCODECPLUGINS_H
#define CODECS_PLUGINS_ZELCODECPLUGINS_H

/* Every plug-in's module start and operation tables, as the engine's start-up and codec lists
   reach them. */
#include "codecs/plugins/ZelH264SvcDecoderPlugIn.h"
#include "codecs/plugins/ZelH264SvcEncoderPlugIn.h"
#include "codecs/plugins/ZelL16PlugIn.h"
#include "codecs/plugins/ZelOpusPlugIn.h"
#include "codecs/plugins/ZelPcmuPlugIn.h"
#include "codecs/plugins/ZelRedPlugIn.h"
#include "codecs/plugins/ZelSpeexPlugIn.h"
#include "codecs/plugins/ZelVp8DecoderPlugIn.h"
#include "codecs/plugins/ZelVp8EncoderPlugIn.h"
#include "codecs/plugins/ZelVp9SvcDecoderPlugIn.h"
#include "codecs/plugins/ZelVp9SvcEncoderPlugIn.h"

#endif

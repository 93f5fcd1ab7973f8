/* Identity of the two builds of the rack plug-in, as literals for the wrapper's preprocessor
 * (DistrhoPluginInfo.h) and for identity.hpp. MORAVEL_PLUGIN_VOCAL selects the build: 0 is the
 * accompaniment plug-in, 1 the vocal plug-in. Everything not listed here is the same in both. */
#ifndef MORAVEL_PLUGIN_IDENTITY_H
#define MORAVEL_PLUGIN_IDENTITY_H

#define MORAVEL_PLUGIN_VENDOR "Moravel"
#define MORAVEL_PLUGIN_VERSION_MAJOR 0
#define MORAVEL_PLUGIN_VERSION_MINOR 1
#define MORAVEL_PLUGIN_VERSION_PATCH 19
#define MORAVEL_PLUGIN_VERSION "0.1.19"
#define MORAVEL_PLUGIN_URL "https://nabric.com"
#define MORAVEL_PLUGIN_DESCRIPTION "Moravel机架：人声 / 伴奏（含原唱混音）共享内存输出到 DAW"
#define MORAVEL_PLUGIN_VST3_CATEGORIES "Fx|Generator|Tools|OnlyRT"
#define MORAVEL_PLUGIN_CLAP_FEATURES "audio-effect", "stereo", "utility"
#define MORAVEL_PLUGIN_EDITOR_WIDTH 420
#define MORAVEL_PLUGIN_EDITOR_HEIGHT 500

#define MORAVEL_ACCOMP_NAME "Moravel伴奏"
#define MORAVEL_ACCOMP_LABEL "MoravelAccomp"
#define MORAVEL_ACCOMP_CLAP_ID "com.nabric.moravel.accomp"
#define MORAVEL_ACCOMP_VST3_CLASS_ID "MoravelAccompFx3"

#define MORAVEL_VOCAL_NAME "Moravel人声"
#define MORAVEL_VOCAL_LABEL "MoravelVocal"
#define MORAVEL_VOCAL_CLAP_ID "com.nabric.moravel.vocal"
#define MORAVEL_VOCAL_VST3_CLASS_ID "MoravelVocalFx03"

#endif

// Resource and control ids of the module's dialogs. Shared by the resource
// script, the dialog code and the tests that drive the dialogs.
#pragma once

// Templates, bitmaps, strings.
#define IDD_OPTIONS 107
#define IDD_ADD_PRESET 103
#define IDB_SPEAKER 102
#define IDB_BANNER 109
#define IDB_SPEAKER_LARGE 110
#define IDB_BANNER_LARGE 111
#define IDS_REPLACE_PRESET 5

// Options dialog. 1, 2 are IDOK and IDCANCEL.
#define IDC_ADD 3
#define IDC_DELETE 4
#define IDC_CBR 1000
#define IDC_VBR 1001
#define IDC_CRC 1006
#define IDC_PRIVATE 1007
#define IDC_COPYRIGHT 1008
#define IDC_ORIGINAL 1009
#define IDC_PADDING 1010
#define IDC_MONO 1019
#define IDC_BITRATE 1020
#define IDC_BANDWIDTH 1021
#define IDC_QUALITY 1023
#define IDC_EXPLANATION 1024
#define IDC_HELP_BUTTON 1030
#define IDC_NOTICE 1031
#define IDC_PRESETS 1032
#define IDC_MIDSIDE 1033
#define IDC_INTENSITY 1034
#define IDC_VBR_LIST 1036
#define IDC_FORMAT_LIST 1037
#define IDC_CODEC 1038
#define IDC_VIEW_SWITCH 1039
#define IDC_QUALITY_LABEL 1040
#define IDC_BITRATE_LABEL 1041
#define IDC_RATE_LABEL 1042
#define IDC_CODEC_LABEL 1043
#define IDC_KBPS_LABEL 1044
#define IDC_ADVANCED_MARKER 1046
#define IDC_SIMPLE_MARKER 1047
#define IDC_SAMPLE_RATE 1048
#define IDC_BANDWIDTH_LABEL 1050
#define IDC_HZ_LABEL 1051
#define IDC_PADDING_LABEL 1052
#define IDC_ADVANCED_RULE 1053
#define IDC_HEADER_RULE 1054
#define IDC_SPEAKER_PICTURE 1055
#define IDC_BANNER_PICTURE 1056

// Add Preset dialog. Its description edit shares the number of the bitrate edit.
#define IDC_PRESET_NAME 1016
#define IDC_PRESET_DESCRIPTION 1020

#pragma once
// Identifiers of vrdmon's two windows, their templates and their controls: the one place
// they are numbered. Plain macros, so that the resource script of the Windows program
// includes this file as well as the code does (programmer_view.h and
// connection_logic.h name them for the code).
#define IDD_VRDMON_PROGRAMMER 102
#define IDD_VRDMON_NAVIGATOR 104

#define IDC_NAV_QUIT 1176
#define IDC_NAV_CONNECT 1155
#define IDC_NAV_PLEASE_CONNECT 1344
#define IDC_NAV_ONLY_ONE_CAMERA 1345
#define IDC_NAV_PRESS_CONNECT 1346
#define IDC_NAV_FOUND_AND_CONNECTED 1347
#define IDC_NAV_UPDATE_SUCCEEDED 1348

#define IDC_PROG_SLOT_LABEL0 1100
#define IDC_PROG_SLOT_LABEL1 1101
#define IDC_PROG_SLOT_LABEL2 1102
#define IDC_PROG_SLOT_PROGRESS0 1120
#define IDC_PROG_SLOT_PROGRESS1 1121
#define IDC_PROG_SLOT_PROGRESS2 1122
#define IDC_PROG_PROGRAM 1150
#define IDC_PROG_LOG 1161
#define IDC_PROG_PACKET_NAME 1007
#define IDC_PROG_LOAD 1156
#define IDC_PROG_PACKET_NAME_LABEL 1343
#define IDC_PROG_PLEASE_LOAD 1342

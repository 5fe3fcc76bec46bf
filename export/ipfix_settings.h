#pragma once

#include "export/ipfix_exporter.h"
#include "settings/file_config.h"

// The export's settings in "Vantor.ini": IpfixCollector (HOST:PORT; empty:
// no export from the window), IpfixObservationDomain, IpfixActiveTimeout
// and IpfixIdleTimeout (seconds; 60 and 15), IpfixTemplateRefresh (seconds
// between the templates; 60). A value out of range reads as its default.
TIpfixOptions ReadIpfixSettings(TBaseConfig &settings);

// Engine error codes. The high byte groups the codes: 0x22 end of data and
// record not found, 0x23 damaged files, 0x24 input/output, 0x25 size and count
// limits, 0x26 integrity, 0x27 invalid requests and definitions, 0x28 locking,
// 0x29 rights, 0x2A blobs and engine state, 0x2B operating-system failures,
// 0x2C remote server and import/export, 0x2E SQL, 0x2F file version, 0x30 index
// field, 0x33 already exists, 0x3A compression, 0x3E language driver.
#pragma once

#include <cstdint>

namespace tessel {

inline constexpr uint16_t TESSEL_NONE = 0;  // 0x0000
inline constexpr uint16_t TESSEL_BOF = 8705;  // 0x2201
inline constexpr uint16_t TESSEL_EOF = 8706;  // 0x2202
inline constexpr uint16_t TESSEL_KEYORRECDELETED = 8708;  // 0x2204
inline constexpr uint16_t TESSEL_NOCURRREC = 8709;  // 0x2205
inline constexpr uint16_t TESSEL_RECNOTFOUND = 8710;  // 0x2206
inline constexpr uint16_t TESSEL_ENDOFBLOB = 8711;  // 0x2207
inline constexpr uint16_t TESSEL_HEADERCORRUPT = 8961;  // 0x2301
inline constexpr uint16_t TESSEL_FILECORRUPT = 8962;  // 0x2302
inline constexpr uint16_t TESSEL_MEMOCORRUPT = 8963;  // 0x2303
inline constexpr uint16_t TESSEL_INDEXCORRUPT = 8965;  // 0x2305
inline constexpr uint16_t TESSEL_READERR = 9217;  // 0x2401
inline constexpr uint16_t TESSEL_WRITEERR = 9218;  // 0x2402
inline constexpr uint16_t TESSEL_FILEDELETEFAIL = 9220;  // 0x2404
inline constexpr uint16_t TESSEL_FILENOACCESS = 9221;  // 0x2405
inline constexpr uint16_t TESSEL_RECTOOBIG = 9477;  // 0x2505
inline constexpr uint16_t TESSEL_TABLEFULL = 9479;  // 0x2507
inline constexpr uint16_t TESSEL_INTERNALLIMIT = 9482;  // 0x250A
inline constexpr uint16_t TESSEL_INDEXLIMIT = 9487;  // 0x250F
inline constexpr uint16_t TESSEL_FLDLIMIT = 9492;  // 0x2514
inline constexpr uint16_t TESSEL_OPENBLOBLIMIT = 9494;  // 0x2516
inline constexpr uint16_t TESSEL_BLOBLIMIT = 9498;  // 0x251A
// A string or memo result of an expression would pass its size bound.
inline constexpr uint16_t TESSEL_EXPRESSIONLIMIT = 9500;  // 0x251C
inline constexpr uint16_t TESSEL_KEYVIOL = 9729;  // 0x2601
inline constexpr uint16_t TESSEL_MINVALERR = 9730;  // 0x2602
inline constexpr uint16_t TESSEL_MAXVALERR = 9731;  // 0x2603
inline constexpr uint16_t TESSEL_REQDERR = 9732;  // 0x2604
inline constexpr uint16_t TESSEL_OUTOFRANGE = 9985;  // 0x2701
inline constexpr uint16_t TESSEL_PRIMARYKEYREDEFINE = 9993;  // 0x2709
inline constexpr uint16_t TESSEL_INVALIDBLOBOFFSET = 9998;  // 0x270E
inline constexpr uint16_t TESSEL_INVALIDFLDTYPE = 10000;  // 0x2710
inline constexpr uint16_t TESSEL_INVALIDVCHKSTRUCT = 10006;  // 0x2716
inline constexpr uint16_t TESSEL_INDEXNAMEREQUIRED = 10010;  // 0x271A
inline constexpr uint16_t TESSEL_INVALIDPASSWORD = 10015;  // 0x271F
inline constexpr uint16_t TESSEL_INVALIDINDEXNAME = 10022;  // 0x2726
inline constexpr uint16_t TESSEL_INVALIDIDXDESC = 10023;  // 0x2727
inline constexpr uint16_t TESSEL_INVALIDKEY = 10026;  // 0x272A
inline constexpr uint16_t TESSEL_INDEXEXISTS = 10027;  // 0x272B
inline constexpr uint16_t TESSEL_INVALIDBLOBLEN = 10029;  // 0x272D
inline constexpr uint16_t TESSEL_INVALIDBLOBHANDLE = 10030;  // 0x272E
inline constexpr uint16_t TESSEL_TABLEOPEN = 10031;  // 0x272F
inline constexpr uint16_t TESSEL_INVALIDFIELDNAME = 10038;  // 0x2736
inline constexpr uint16_t TESSEL_NOSUCHFILTER = 10050;  // 0x2742
inline constexpr uint16_t TESSEL_INVALIDFILTER = 10051;  // 0x2743
inline constexpr uint16_t TESSEL_INVALIDINDEXDELETE = 10055;  // 0x2747
inline constexpr uint16_t TESSEL_LOCKED = 10241;  // 0x2801
inline constexpr uint16_t TESSEL_UNLOCKFAILED = 10242;  // 0x2802
inline constexpr uint16_t TESSEL_LOCKTIMEOUT = 10249;  // 0x2809
inline constexpr uint16_t TESSEL_NEEDEXCLACCESS = 10253;  // 0x280D
inline constexpr uint16_t TESSEL_RECLOCKFAILED = 10258;  // 0x2812
inline constexpr uint16_t TESSEL_NOTSUFFTABLERIGHTS = 10498;  // 0x2902
inline constexpr uint16_t TESSEL_NOTABLOB = 10753;  // 0x2A01
inline constexpr uint16_t TESSEL_NOTINITIALIZED = 10758;  // 0x2A06
inline constexpr uint16_t TESSEL_OSENOENT = 11010;  // 0x2B02
inline constexpr uint16_t TESSEL_OSEMFILE = 11012;  // 0x2B04
inline constexpr uint16_t TESSEL_OSEACCES = 11013;  // 0x2B05
inline constexpr uint16_t TESSEL_OSEBADF = 11014;  // 0x2B06
inline constexpr uint16_t TESSEL_OSENOMEM = 11016;  // 0x2B08
inline constexpr uint16_t TESSEL_OSEINVMEM = 11017;  // 0x2B09
inline constexpr uint16_t TESSEL_OSENODEV = 11023;  // 0x2B0F
inline constexpr uint16_t TESSEL_OSENOTSAM = 11025;  // 0x2B11
inline constexpr uint16_t TESSEL_OSUNKNOWN = 11047;  // 0x2B27
inline constexpr uint16_t TESSEL_REMOTECOMMLOST = 11276;  // 0x2C0C
inline constexpr uint16_t TESSEL_REMOTEUNKNOWN = 11279;  // 0x2C0F
inline constexpr uint16_t TESSEL_REMOTECONNECT = 11280;  // 0x2C10
inline constexpr uint16_t TESSEL_REMOTENOLOGIN = 11281;  // 0x2C11
inline constexpr uint16_t TESSEL_REMOTEMAXCONNECT = 11282;  // 0x2C12
inline constexpr uint16_t TESSEL_REMOTEADDRESSBLOCK = 11283;  // 0x2C13
inline constexpr uint16_t TESSEL_REMOTECALLBACK = 11284;  // 0x2C14
inline constexpr uint16_t TESSEL_REMOTECALLBACKERR = 11285;  // 0x2C15
inline constexpr uint16_t TESSEL_REMOTEVERSION = 11286;  // 0x2C16
inline constexpr uint16_t TESSEL_REMOTEINVLOGIN = 11287;  // 0x2C17
inline constexpr uint16_t TESSEL_REMOTENOTAUTH = 11288;  // 0x2C18
inline constexpr uint16_t TESSEL_REMOTENOTADMIN = 11289;  // 0x2C19
inline constexpr uint16_t TESSEL_REMOTEINVUSER = 11290;  // 0x2C1A
inline constexpr uint16_t TESSEL_REMOTENOUSER = 11291;  // 0x2C1B
inline constexpr uint16_t TESSEL_REMOTEDUPUSER = 11292;  // 0x2C1C
inline constexpr uint16_t TESSEL_REMOTEINVDB = 11293;  // 0x2C1D
inline constexpr uint16_t TESSEL_REMOTENODB = 11294;  // 0x2C1E
inline constexpr uint16_t TESSEL_REMOTEDUPDB = 11295;  // 0x2C1F
inline constexpr uint16_t TESSEL_REMOTEINVDBUSER = 11296;  // 0x2C20
inline constexpr uint16_t TESSEL_REMOTENODBUSER = 11297;  // 0x2C21
inline constexpr uint16_t TESSEL_REMOTEDUPDBUSER = 11298;  // 0x2C22
inline constexpr uint16_t TESSEL_REMOTEINVREQUEST = 11299;  // 0x2C23
inline constexpr uint16_t TESSEL_IMPORTERROR = 11300;  // 0x2C24
inline constexpr uint16_t TESSEL_EXPORTERROR = 11301;  // 0x2C25
inline constexpr uint16_t TESSEL_SQLPARSE = 11949;  // 0x2EAD
inline constexpr uint16_t TESSEL_OLDVERSION = 12035;  // 0x2F03
inline constexpr uint16_t TESSEL_SEARCHCOLREQD = 12292;  // 0x3004
inline constexpr uint16_t TESSEL_TABLEEXISTS = 13060;  // 0x3304
inline constexpr uint16_t TESSEL_COMPRESS = 15001;  // 0x3A99
inline constexpr uint16_t TESSEL_UNCOMPRESS = 15002;  // 0x3A9A
inline constexpr uint16_t TESSEL_CANNOTLOADLDDRV = 15878;  // 0x3E06

}  // namespace tessel

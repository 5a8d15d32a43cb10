/* Varnex: format constants and basic types of TIFF 6.0 and BigTIFF. */
#ifndef VARNEX_TIFF_H
#define VARNEX_TIFF_H

#include <stdint.h>

/* Basic integer types used throughout the interface. */
typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

/* Signed size and count type; tsize_t is the same type. */
typedef int64_t tmsize_t;
typedef tmsize_t tsize_t;
/* Unsigned 64-bit file offset. */
typedef uint64_t toff_t;

/* Header magic numbers and versions. */
#define TIFF_VERSION_CLASSIC 42
#define TIFF_VERSION_BIG 43
#define TIFF_BIGENDIAN 0x4d4d
#define TIFF_LITTLEENDIAN 0x4949
#define MDI_LITTLEENDIAN 0x5045
#define MDI_BIGENDIAN 0x4550

/* Directory entry types, with their TIFF 6.0 / BigTIFF codes. Files carry any 16-bit
 * value in the type field, so C++ code gets a fixed underlying type: holding an unknown
 * type read from a file is then well defined, as it is in C. */
#ifdef __cplusplus
typedef enum : unsigned int {
#else
typedef enum {
#endif
  TIFF_NOTYPE = 0,     /* placeholder; matches any type in lookups */
  TIFF_BYTE = 1,       /* 8-bit unsigned integer */
  TIFF_ASCII = 2,      /* 8-bit bytes with last byte NUL */
  TIFF_SHORT = 3,      /* 16-bit unsigned integer */
  TIFF_LONG = 4,       /* 32-bit unsigned integer */
  TIFF_RATIONAL = 5,   /* 64-bit unsigned fraction */
  TIFF_SBYTE = 6,      /* 8-bit signed integer */
  TIFF_UNDEFINED = 7,  /* 8-bit untyped data */
  TIFF_SSHORT = 8,     /* 16-bit signed integer */
  TIFF_SLONG = 9,      /* 32-bit signed integer */
  TIFF_SRATIONAL = 10, /* 64-bit signed fraction */
  TIFF_FLOAT = 11,     /* 32-bit IEEE floating point */
  TIFF_DOUBLE = 12,    /* 64-bit IEEE floating point */
  TIFF_IFD = 13,       /* 32-bit unsigned integer (directory offset) */
  TIFF_LONG8 = 16,     /* BigTIFF 64-bit unsigned integer */
  TIFF_SLONG8 = 17,    /* BigTIFF 64-bit signed integer */
  TIFF_IFD8 = 18       /* BigTIFF 64-bit unsigned integer (directory offset) */
} TIFFDataType;

/* Tags of the built-in image field table. */
#define TIFFTAG_SUBFILETYPE 254               /* SubfileType */
#define TIFFTAG_OSUBFILETYPE 255              /* OldSubfileType */
#define TIFFTAG_IMAGEWIDTH 256                /* ImageWidth */
#define TIFFTAG_IMAGELENGTH 257               /* ImageLength */
#define TIFFTAG_BITSPERSAMPLE 258             /* BitsPerSample */
#define TIFFTAG_COMPRESSION 259               /* Compression */
#define TIFFTAG_PHOTOMETRIC 262               /* PhotometricInterpretation */
#define TIFFTAG_THRESHHOLDING 263             /* Threshholding */
#define TIFFTAG_CELLWIDTH 264                 /* CellWidth */
#define TIFFTAG_CELLLENGTH 265                /* CellLength */
#define TIFFTAG_FILLORDER 266                 /* FillOrder */
#define TIFFTAG_DOCUMENTNAME 269              /* DocumentName */
#define TIFFTAG_IMAGEDESCRIPTION 270          /* ImageDescription */
#define TIFFTAG_MAKE 271                      /* Make */
#define TIFFTAG_MODEL 272                     /* Model */
#define TIFFTAG_STRIPOFFSETS 273              /* StripOffsets */
#define TIFFTAG_ORIENTATION 274               /* Orientation */
#define TIFFTAG_SAMPLESPERPIXEL 277           /* SamplesPerPixel */
#define TIFFTAG_ROWSPERSTRIP 278              /* RowsPerStrip */
#define TIFFTAG_STRIPBYTECOUNTS 279           /* StripByteCounts */
#define TIFFTAG_MINSAMPLEVALUE 280            /* MinSampleValue */
#define TIFFTAG_MAXSAMPLEVALUE 281            /* MaxSampleValue */
#define TIFFTAG_XRESOLUTION 282               /* XResolution */
#define TIFFTAG_YRESOLUTION 283               /* YResolution */
#define TIFFTAG_PLANARCONFIG 284              /* PlanarConfiguration */
#define TIFFTAG_PAGENAME 285                  /* PageName */
#define TIFFTAG_XPOSITION 286                 /* XPosition */
#define TIFFTAG_YPOSITION 287                 /* YPosition */
#define TIFFTAG_FREEOFFSETS 288               /* FreeOffsets */
#define TIFFTAG_FREEBYTECOUNTS 289            /* FreeByteCounts */
#define TIFFTAG_GRAYRESPONSEUNIT 290          /* GrayResponseUnit */
#define TIFFTAG_GRAYRESPONSECURVE 291         /* GrayResponseCurve */
#define TIFFTAG_RESOLUTIONUNIT 296            /* ResolutionUnit */
#define TIFFTAG_PAGENUMBER 297                /* PageNumber */
#define TIFFTAG_COLORRESPONSEUNIT 300         /* ColorResponseUnit */
#define TIFFTAG_TRANSFERFUNCTION 301          /* TransferFunction */
#define TIFFTAG_SOFTWARE 305                  /* Software */
#define TIFFTAG_DATETIME 306                  /* DateTime */
#define TIFFTAG_ARTIST 315                    /* Artist */
#define TIFFTAG_HOSTCOMPUTER 316              /* HostComputer */
#define TIFFTAG_WHITEPOINT 318                /* WhitePoint */
#define TIFFTAG_PRIMARYCHROMATICITIES 319     /* PrimaryChromaticities */
#define TIFFTAG_COLORMAP 320                  /* ColorMap */
#define TIFFTAG_HALFTONEHINTS 321             /* HalftoneHints */
#define TIFFTAG_TILEWIDTH 322                 /* TileWidth */
#define TIFFTAG_TILELENGTH 323                /* TileLength */
#define TIFFTAG_TILEOFFSETS 324               /* TileOffsets */
#define TIFFTAG_TILEBYTECOUNTS 325            /* TileByteCounts */
#define TIFFTAG_SUBIFD 330                    /* SubIFD */
#define TIFFTAG_INKSET 332                    /* InkSet */
#define TIFFTAG_INKNAMES 333                  /* InkNames */
#define TIFFTAG_NUMBEROFINKS 334              /* NumberOfInks */
#define TIFFTAG_DOTRANGE 336                  /* DotRange */
#define TIFFTAG_TARGETPRINTER 337             /* TargetPrinter */
#define TIFFTAG_EXTRASAMPLES 338              /* ExtraSamples */
#define TIFFTAG_SAMPLEFORMAT 339              /* SampleFormat */
#define TIFFTAG_SMINSAMPLEVALUE 340           /* SMinSampleValue */
#define TIFFTAG_SMAXSAMPLEVALUE 341           /* SMaxSampleValue */
#define TIFFTAG_CLIPPATH 343                  /* ClipPath */
#define TIFFTAG_XCLIPPATHUNITS 344            /* XClipPathUnits */
#define TIFFTAG_YCLIPPATHUNITS 345            /* YClipPathUnits */
#define TIFFTAG_YCBCRCOEFFICIENTS 529         /* YCbCrCoefficients */
#define TIFFTAG_YCBCRSUBSAMPLING 530          /* YCbCrSubsampling */
#define TIFFTAG_YCBCRPOSITIONING 531          /* YCbCrPositioning */
#define TIFFTAG_REFERENCEBLACKWHITE 532       /* ReferenceBlackWhite */
#define TIFFTAG_XMLPACKET 700                 /* XMLPacket */
#define TIFFTAG_MATTEING 32995                /* Matteing */
#define TIFFTAG_DATATYPE 32996                /* DataType */
#define TIFFTAG_IMAGEDEPTH 32997              /* ImageDepth */
#define TIFFTAG_TILEDEPTH 32998               /* TileDepth */
#define TIFFTAG_IMAGEFULLWIDTH 33300          /* ImageFullWidth */
#define TIFFTAG_IMAGEFULLLENGTH 33301         /* ImageFullLength */
#define TIFFTAG_TEXTUREFORMAT 33302           /* TextureFormat */
#define TIFFTAG_TEXTUREWRAPMODES 33303        /* TextureWrapModes */
#define TIFFTAG_FIELDOFVIEWCOTANGENT 33304    /* FieldOfViewCotangent */
#define TIFFTAG_MATRIXWORLDTOSCREEN 33305     /* MatrixWorldToScreen */
#define TIFFTAG_MATRIXWORLDTOCAMERA 33306     /* MatrixWorldToCamera */
#define TIFFTAG_CFAREPEATPATTERNDIM 33421     /* CFARepeatPatternDim */
#define TIFFTAG_CFAPATTERN 33422              /* CFAPattern */
#define TIFFTAG_COPYRIGHT 33432               /* Copyright */
#define TIFFTAG_RICHTIFFIPTC 33723            /* RichTIFFIPTC */
#define TIFFTAG_PHOTOSHOP 34377               /* Photoshop */
#define TIFFTAG_EXIFIFD 34665                 /* EXIFIFDOffset */
#define TIFFTAG_ICCPROFILE 34675              /* ICC Profile */
#define TIFFTAG_GPSIFD 34853                  /* GPSIFDOffset */
#define TIFFTAG_FAXRECVPARAMS 34908           /* FaxRecvParams */
#define TIFFTAG_FAXSUBADDRESS 34909           /* FaxSubAddress */
#define TIFFTAG_FAXRECVTIME 34910             /* FaxRecvTime */
#define TIFFTAG_FAXDCS 34911                  /* FaxDcs */
#define TIFFTAG_STONITS 37439                 /* StoNits */
#define TIFFTAG_INTEROPERABILITYIFD 40965     /* InteroperabilityIFDOffset */
#define TIFFTAG_DNGVERSION 50706              /* DNGVersion */
#define TIFFTAG_DNGBACKWARDVERSION 50707      /* DNGBackwardVersion */
#define TIFFTAG_UNIQUECAMERAMODEL 50708       /* UniqueCameraModel */
#define TIFFTAG_LOCALIZEDCAMERAMODEL 50709    /* LocalizedCameraModel */
#define TIFFTAG_CFAPLANECOLOR 50710           /* CFAPlaneColor */
#define TIFFTAG_CFALAYOUT 50711               /* CFALayout */
#define TIFFTAG_LINEARIZATIONTABLE 50712      /* LinearizationTable */
#define TIFFTAG_BLACKLEVELREPEATDIM 50713     /* BlackLevelRepeatDim */
#define TIFFTAG_BLACKLEVEL 50714              /* BlackLevel */
#define TIFFTAG_BLACKLEVELDELTAH 50715        /* BlackLevelDeltaH */
#define TIFFTAG_BLACKLEVELDELTAV 50716        /* BlackLevelDeltaV */
#define TIFFTAG_WHITELEVEL 50717              /* WhiteLevel */
#define TIFFTAG_DEFAULTSCALE 50718            /* DefaultScale */
#define TIFFTAG_BESTQUALITYSCALE 50780        /* BestQualityScale */
#define TIFFTAG_DEFAULTCROPORIGIN 50719       /* DefaultCropOrigin */
#define TIFFTAG_DEFAULTCROPSIZE 50720         /* DefaultCropSize */
#define TIFFTAG_COLORMATRIX1 50721            /* ColorMatrix1 */
#define TIFFTAG_COLORMATRIX2 50722            /* ColorMatrix2 */
#define TIFFTAG_CAMERACALIBRATION1 50723      /* CameraCalibration1 */
#define TIFFTAG_CAMERACALIBRATION2 50724      /* CameraCalibration2 */
#define TIFFTAG_REDUCTIONMATRIX1 50725        /* ReductionMatrix1 */
#define TIFFTAG_REDUCTIONMATRIX2 50726        /* ReductionMatrix2 */
#define TIFFTAG_ANALOGBALANCE 50727           /* AnalogBalance */
#define TIFFTAG_ASSHOTNEUTRAL 50728           /* AsShotNeutral */
#define TIFFTAG_ASSHOTWHITEXY 50729           /* AsShotWhiteXY */
#define TIFFTAG_BASELINEEXPOSURE 50730        /* BaselineExposure */
#define TIFFTAG_BASELINENOISE 50731           /* BaselineNoise */
#define TIFFTAG_BASELINESHARPNESS 50732       /* BaselineSharpness */
#define TIFFTAG_BAYERGREENSPLIT 50733         /* BayerGreenSplit */
#define TIFFTAG_LINEARRESPONSELIMIT 50734     /* LinearResponseLimit */
#define TIFFTAG_CAMERASERIALNUMBER 50735      /* CameraSerialNumber */
#define TIFFTAG_LENSINFO 50736                /* LensInfo */
#define TIFFTAG_CHROMABLURRADIUS 50737        /* ChromaBlurRadius */
#define TIFFTAG_ANTIALIASSTRENGTH 50738       /* AntiAliasStrength */
#define TIFFTAG_SHADOWSCALE 50739             /* ShadowScale */
#define TIFFTAG_DNGPRIVATEDATA 50740          /* DNGPrivateData */
#define TIFFTAG_MAKERNOTESAFETY 50741         /* MakerNoteSafety */
#define TIFFTAG_CALIBRATIONILLUMINANT1 50778  /* CalibrationIlluminant1 */
#define TIFFTAG_CALIBRATIONILLUMINANT2 50779  /* CalibrationIlluminant2 */
#define TIFFTAG_RAWDATAUNIQUEID 50781         /* RawDataUniqueID */
#define TIFFTAG_ORIGINALRAWFILENAME 50827     /* OriginalRawFileName */
#define TIFFTAG_ORIGINALRAWFILEDATA 50828     /* OriginalRawFileData */
#define TIFFTAG_ACTIVEAREA 50829              /* ActiveArea */
#define TIFFTAG_MASKEDAREAS 50830             /* MaskedAreas */
#define TIFFTAG_ASSHOTICCPROFILE 50831        /* AsShotICCProfile */
#define TIFFTAG_ASSHOTPREPROFILEMATRIX 50832  /* AsShotPreProfileMatrix */
#define TIFFTAG_CURRENTICCPROFILE 50833       /* CurrentICCProfile */
#define TIFFTAG_CURRENTPREPROFILEMATRIX 50834 /* CurrentPreProfileMatrix */
#define TIFFTAG_PERSAMPLE 65563               /* PerSample */
#define TIFFTAG_INDEXED 346                   /* Indexed */
#define TIFFTAG_GLOBALPARAMETERSIFD 400       /* GlobalParametersIFD */
#define TIFFTAG_PROFILETYPE 401               /* ProfileType */
#define TIFFTAG_FAXPROFILE 402                /* FaxProfile */
#define TIFFTAG_CODINGMETHODS 403             /* CodingMethods */
#define TIFFTAG_VERSIONYEAR 404               /* VersionYear */
#define TIFFTAG_MODENUMBER 405                /* ModeNumber */
#define TIFFTAG_DECODE 433                    /* Decode */
#define TIFFTAG_IMAGEBASECOLOR 434            /* ImageBaseColor */
#define TIFFTAG_T82OPTIONS 435                /* T82Options */
#define TIFFTAG_STRIPROWCOUNTS 559            /* StripRowCounts */
#define TIFFTAG_IMAGELAYER 34732              /* ImageLayer */

/* Codec-specific tags. */
#define TIFFTAG_GROUP3OPTIONS 292
#define TIFFTAG_GROUP4OPTIONS 293
#define TIFFTAG_PREDICTOR 317
#define TIFFTAG_BADFAXLINES 326
#define TIFFTAG_CLEANFAXDATA 327
#define TIFFTAG_CONSECUTIVEBADFAXLINES 328
#define TIFFTAG_JPEGTABLES 347
#define TIFFTAG_JPEGPROC 512
#define TIFFTAG_JPEGIFOFFSET 513
#define TIFFTAG_JPEGIFBYTECOUNT 514
#define TIFFTAG_JPEGRESTARTINTERVAL 515
#define TIFFTAG_JPEGQTABLES 519
#define TIFFTAG_JPEGDCTABLES 520
#define TIFFTAG_JPEGACTABLES 521
#define TIFFTAG_LERC_PARAMETERS 50674

/* Codec pseudo-tags (above 65535, never stored in a file): set on a handle to control
 * a codec. All are defined so that client programs compile whatever codecs a build has;
 * setting one that no installed codec claims fails with "Unknown pseudo-tag". */
#define TIFFTAG_FAXMODE 65536         /* Group 3/4 codecs: options */
#define FAXMODE_CLASSIC 0x0000        /* default, include RTC */
#define FAXMODE_NORTC 0x0001          /* no RTC at end of data */
#define FAXMODE_NOEOL 0x0002          /* no EOL code at end of row */
#define FAXMODE_BYTEALIGN 0x0004      /* byte align row */
#define FAXMODE_WORDALIGN 0x0008      /* word align row */
#define FAXMODE_CLASSF FAXMODE_NORTC  /* TIFF Class F */
#define TIFFTAG_JPEGQUALITY 65537     /* JPEG codec: compression quality */
#define TIFFTAG_JPEGCOLORMODE 65538   /* JPEG codec: colour conversion */
#define JPEGCOLORMODE_RAW 0x0000      /* no conversion */
#define JPEGCOLORMODE_RGB 0x0001      /* convert to and from RGB */
#define TIFFTAG_JPEGTABLESMODE 65539  /* JPEG codec: what goes into JPEGTables */
#define JPEGTABLESMODE_QUANT 0x0001   /* quantisation tables */
#define JPEGTABLESMODE_HUFF 0x0002    /* Huffman tables */
#define TIFFTAG_FAXFILLFUNC 65540     /* Group 3/4 codecs: row fill function */
#define TIFFTAG_PIXARLOGDATAFMT 65549 /* PixarLog codec: user data format */
#define PIXARLOGDATAFMT_8BIT 0        /* 8-bit samples */
#define PIXARLOGDATAFMT_8BITABGR 1    /* 8-bit samples, ABGR order */
#define PIXARLOGDATAFMT_11BITLOG 2    /* 11-bit log-encoded samples (raw) */
#define PIXARLOGDATAFMT_12BITPICIO 3  /* 12-bit PICIO samples */
#define PIXARLOGDATAFMT_16BIT 4       /* 16-bit samples */
#define PIXARLOGDATAFMT_FLOAT 5       /* 32-bit IEEE floating point samples */
#define TIFFTAG_ZIPQUALITY 65557      /* Deflate codec: compression level */
#define TIFFTAG_PIXARLOGQUALITY 65558 /* PixarLog codec: compression level */
#define TIFFTAG_SGILOGDATAFMT 65560   /* LogLuv codec: user data format */
#define SGILOGDATAFMT_FLOAT 0
#define SGILOGDATAFMT_16BIT 1
#define SGILOGDATAFMT_RAW 2
#define SGILOGDATAFMT_8BIT 3
#define TIFFTAG_SGILOGENCODE 65561 /* LogLuv codec: encoding */
#define SGILOGENCODE_NODITHER 0
#define SGILOGENCODE_RANDITHER 1
#define TIFFTAG_LZMAPRESET 65562    /* LZMA codec: compression level */
#define TIFFTAG_ZSTD_LEVEL 65564    /* ZSTD codec: compression level */
#define TIFFTAG_WEBP_LEVEL 65568    /* WebP codec: compression level */
#define TIFFTAG_WEBP_LOSSLESS 65569 /* WebP codec: lossless mode */
#define PERSAMPLE_MERGED 0
#define PERSAMPLE_MULTI 1

/* LERC codec: the LERC version, the compression wrapped around each LERC blob, and the
 * largest error allowed (a double; 0 is lossless). */
#define TIFFTAG_LERC_VERSION 65565
#define LERC_VERSION_2_4 4 /* LERC 2.4, the version written */
#define TIFFTAG_LERC_ADD_COMPRESSION 65566
#define LERC_ADD_COMPRESSION_NONE 0
#define LERC_ADD_COMPRESSION_DEFLATE 1
#define LERC_ADD_COMPRESSION_ZSTD 2
#define TIFFTAG_LERC_MAXZERROR 65567

/* Tags of the built-in EXIF field table. */
#define EXIFTAG_EXPOSURETIME 33434             /* ExposureTime */
#define EXIFTAG_FNUMBER 33437                  /* FNumber */
#define EXIFTAG_EXPOSUREPROGRAM 34850          /* ExposureProgram */
#define EXIFTAG_SPECTRALSENSITIVITY 34852      /* SpectralSensitivity */
#define EXIFTAG_ISOSPEEDRATINGS 34855          /* ISOSpeedRatings */
#define EXIFTAG_OECF 34856                     /* OptoelectricConversionFactor */
#define EXIFTAG_EXIFVERSION 36864              /* ExifVersion */
#define EXIFTAG_DATETIMEORIGINAL 36867         /* DateTimeOriginal */
#define EXIFTAG_DATETIMEDIGITIZED 36868        /* DateTimeDigitized */
#define EXIFTAG_COMPONENTSCONFIGURATION 37121  /* ComponentsConfiguration */
#define EXIFTAG_COMPRESSEDBITSPERPIXEL 37122   /* CompressedBitsPerPixel */
#define EXIFTAG_SHUTTERSPEEDVALUE 37377        /* ShutterSpeedValue */
#define EXIFTAG_APERTUREVALUE 37378            /* ApertureValue */
#define EXIFTAG_BRIGHTNESSVALUE 37379          /* BrightnessValue */
#define EXIFTAG_EXPOSUREBIASVALUE 37380        /* ExposureBiasValue */
#define EXIFTAG_MAXAPERTUREVALUE 37381         /* MaxApertureValue */
#define EXIFTAG_SUBJECTDISTANCE 37382          /* SubjectDistance */
#define EXIFTAG_METERINGMODE 37383             /* MeteringMode */
#define EXIFTAG_LIGHTSOURCE 37384              /* LightSource */
#define EXIFTAG_FLASH 37385                    /* Flash */
#define EXIFTAG_FOCALLENGTH 37386              /* FocalLength */
#define EXIFTAG_SUBJECTAREA 37396              /* SubjectArea */
#define EXIFTAG_MAKERNOTE 37500                /* MakerNote */
#define EXIFTAG_USERCOMMENT 37510              /* UserComment */
#define EXIFTAG_SUBSECTIME 37520               /* SubSecTime */
#define EXIFTAG_SUBSECTIMEORIGINAL 37521       /* SubSecTimeOriginal */
#define EXIFTAG_SUBSECTIMEDIGITIZED 37522      /* SubSecTimeDigitized */
#define EXIFTAG_FLASHPIXVERSION 40960          /* FlashpixVersion */
#define EXIFTAG_COLORSPACE 40961               /* ColorSpace */
#define EXIFTAG_PIXELXDIMENSION 40962          /* PixelXDimension */
#define EXIFTAG_PIXELYDIMENSION 40963          /* PixelYDimension */
#define EXIFTAG_RELATEDSOUNDFILE 40964         /* RelatedSoundFile */
#define EXIFTAG_FLASHENERGY 41483              /* FlashEnergy */
#define EXIFTAG_SPATIALFREQUENCYRESPONSE 41484 /* SpatialFrequencyResponse */
#define EXIFTAG_FOCALPLANEXRESOLUTION 41486    /* FocalPlaneXResolution */
#define EXIFTAG_FOCALPLANEYRESOLUTION 41487    /* FocalPlaneYResolution */
#define EXIFTAG_FOCALPLANERESOLUTIONUNIT 41488 /* FocalPlaneResolutionUnit */
#define EXIFTAG_SUBJECTLOCATION 41492          /* SubjectLocation */
#define EXIFTAG_EXPOSUREINDEX 41493            /* ExposureIndex */
#define EXIFTAG_SENSINGMETHOD 41495            /* SensingMethod */
#define EXIFTAG_FILESOURCE 41728               /* FileSource */
#define EXIFTAG_SCENETYPE 41729                /* SceneType */
#define EXIFTAG_CFAPATTERN 41730               /* CFAPattern */
#define EXIFTAG_CUSTOMRENDERED 41985           /* CustomRendered */
#define EXIFTAG_EXPOSUREMODE 41986             /* ExposureMode */
#define EXIFTAG_WHITEBALANCE 41987             /* WhiteBalance */
#define EXIFTAG_DIGITALZOOMRATIO 41988         /* DigitalZoomRatio */
#define EXIFTAG_FOCALLENGTHIN35MMFILM 41989    /* FocalLengthIn35mmFilm */
#define EXIFTAG_SCENECAPTURETYPE 41990         /* SceneCaptureType */
#define EXIFTAG_GAINCONTROL 41991              /* GainControl */
#define EXIFTAG_CONTRAST 41992                 /* Contrast */
#define EXIFTAG_SATURATION 41993               /* Saturation */
#define EXIFTAG_SHARPNESS 41994                /* Sharpness */
#define EXIFTAG_DEVICESETTINGDESCRIPTION 41995 /* DeviceSettingDescription */
#define EXIFTAG_SUBJECTDISTANCERANGE 41996     /* SubjectDistanceRange */
#define EXIFTAG_IMAGEUNIQUEID 42016            /* ImageUniqueID */

/* SubfileType bits */
#define FILETYPE_REDUCEDIMAGE 0x1
#define FILETYPE_PAGE 0x2
#define FILETYPE_MASK 0x4

/* OldSubfileType */
#define OFILETYPE_IMAGE 1
#define OFILETYPE_REDUCEDIMAGE 2
#define OFILETYPE_PAGE 3

/* Compression */
#define COMPRESSION_NONE 1
#define COMPRESSION_CCITTRLE 2
#define COMPRESSION_CCITTFAX3 3
#define COMPRESSION_CCITT_T4 3
#define COMPRESSION_CCITTFAX4 4
#define COMPRESSION_CCITT_T6 4
#define COMPRESSION_LZW 5
#define COMPRESSION_OJPEG 6
#define COMPRESSION_JPEG 7
#define COMPRESSION_ADOBE_DEFLATE 8
#define COMPRESSION_T85 9  /* ITU-T T.85 (JBIG for fax) */
#define COMPRESSION_T43 10 /* ITU-T T.43 (colour JBIG) */
#define COMPRESSION_NEXT 32766
#define COMPRESSION_CCITTRLEW 32771
#define COMPRESSION_PACKBITS 32773
#define COMPRESSION_THUNDERSCAN 32809
#define COMPRESSION_IT8CTPAD 32895  /* IT8 CT with padding */
#define COMPRESSION_IT8LW 32896     /* IT8 linework RLE */
#define COMPRESSION_IT8MP 32897     /* IT8 monochrome picture */
#define COMPRESSION_IT8BL 32898     /* IT8 binary line art */
#define COMPRESSION_PIXARFILM 32908 /* Pixar 10-bit LZW */
#define COMPRESSION_PIXARLOG 32909
#define COMPRESSION_DEFLATE 32946
#define COMPRESSION_DCS 32947 /* Kodak DCS encoding */
#define COMPRESSION_JBIG 34661
#define COMPRESSION_VEXALOG 34676
#define COMPRESSION_SGILOG 34676 /* the same scheme under its usual name */
#define COMPRESSION_VEXALOG24 34677
#define COMPRESSION_SGILOG24 34677
#define COMPRESSION_JP2000 34712 /* JPEG 2000 (Leadtools) */
#define COMPRESSION_LERC 34887
#define COMPRESSION_LZMA 34925
#define COMPRESSION_ZSTD 50000
#define COMPRESSION_WEBP 50001

/* PhotometricInterpretation */
#define PHOTOMETRIC_MINISWHITE 0
#define PHOTOMETRIC_MINISBLACK 1
#define PHOTOMETRIC_RGB 2
#define PHOTOMETRIC_PALETTE 3
#define PHOTOMETRIC_MASK 4
#define PHOTOMETRIC_SEPARATED 5
#define PHOTOMETRIC_YCBCR 6
#define PHOTOMETRIC_CIELAB 8
#define PHOTOMETRIC_ICCLAB 9
#define PHOTOMETRIC_ITULAB 10
#define PHOTOMETRIC_CFA 32803
#define PHOTOMETRIC_LOGL 32844
#define PHOTOMETRIC_LOGLUV 32845

/* Threshholding */
#define THRESHHOLD_BILEVEL 1
#define THRESHHOLD_HALFTONE 2
#define THRESHHOLD_ERRORDIFFUSE 3

/* FillOrder */
#define FILLORDER_MSB2LSB 1
#define FILLORDER_LSB2MSB 2

/* Orientation */
#define ORIENTATION_TOPLEFT 1
#define ORIENTATION_TOPRIGHT 2
#define ORIENTATION_BOTRIGHT 3
#define ORIENTATION_BOTLEFT 4
#define ORIENTATION_LEFTTOP 5
#define ORIENTATION_RIGHTTOP 6
#define ORIENTATION_RIGHTBOT 7
#define ORIENTATION_LEFTBOT 8

/* PlanarConfiguration */
#define PLANARCONFIG_CONTIG 1
#define PLANARCONFIG_SEPARATE 2

/* GrayResponseUnit */
#define GRAYRESPONSEUNIT_10S 1
#define GRAYRESPONSEUNIT_100S 2
#define GRAYRESPONSEUNIT_1000S 3
#define GRAYRESPONSEUNIT_10000S 4
#define GRAYRESPONSEUNIT_100000S 5

/* Group 3 and Group 4 options */
#define GROUP3OPT_2DENCODING 0x1
#define GROUP3OPT_UNCOMPRESSED 0x2
#define GROUP3OPT_FILLBITS 0x4
#define GROUP4OPT_UNCOMPRESSED 0x2

/* ResolutionUnit */
#define RESUNIT_NONE 1
#define RESUNIT_INCH 2
#define RESUNIT_CENTIMETER 3

/* ColorResponseUnit */
#define COLORRESPONSEUNIT_10S 1
#define COLORRESPONSEUNIT_100S 2
#define COLORRESPONSEUNIT_1000S 3
#define COLORRESPONSEUNIT_10000S 4
#define COLORRESPONSEUNIT_100000S 5

/* Predictor */
#define PREDICTOR_NONE 1
#define PREDICTOR_HORIZONTAL 2
#define PREDICTOR_FLOATINGPOINT 3

/* CleanFaxData */
#define CLEANFAXDATA_CLEAN 0
#define CLEANFAXDATA_REGENERATED 1
#define CLEANFAXDATA_UNCLEAN 2

/* InkSet */
#define INKSET_CMYK 1
#define INKSET_MULTIINK 2

/* ExtraSamples */
#define EXTRASAMPLE_UNSPECIFIED 0
#define EXTRASAMPLE_ASSOCALPHA 1
#define EXTRASAMPLE_UNASSALPHA 2

/* SampleFormat */
#define SAMPLEFORMAT_UINT 1
#define SAMPLEFORMAT_INT 2
#define SAMPLEFORMAT_IEEEFP 3
#define SAMPLEFORMAT_VOID 4
#define SAMPLEFORMAT_COMPLEXINT 5
#define SAMPLEFORMAT_COMPLEXIEEEFP 6

/* YCbCrPositioning */
#define YCBCRPOSITION_CENTERED 1
#define YCBCRPOSITION_COSITED 2

#endif /* VARNEX_TIFF_H */

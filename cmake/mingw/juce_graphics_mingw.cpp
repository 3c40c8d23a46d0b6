// JUCE's juce_graphics module for the MinGW build, in place of the module's
// own juce_graphics.cpp (cmake/WindowsJuce.cmake swaps it in).
//
// Debian's JUCE has its bundled libpng and libjpeg removed and compiles the
// PNG and JPEG loaders against the system's libraries, which Debian does not
// ship for MinGW. The updater neither reads nor writes an image file: its
// window, boxes and progress bar are drawn from paths and text. So this unit
// compiles every part of the module except those two loaders and gives the two
// formats an implementation that recognises no file: loading such an image
// yields an invalid juce::Image and writing one reports failure, as JUCE does
// for any format it cannot handle.
//
// The list below follows juce_graphics.cpp of JUCE 7.0.5 for Windows.

#ifdef JUCE_GRAPHICS_H_INCLUDED
#error "Compile this unit on its own, like any JUCE module unit"
#endif

#define JUCE_CORE_INCLUDE_OBJC_HELPERS 1
#define JUCE_CORE_INCLUDE_COM_SMART_PTR 1
#define JUCE_CORE_INCLUDE_JNI_HELPERS 1
#define JUCE_CORE_INCLUDE_NATIVE_HEADERS 1
#define JUCE_GRAPHICS_INCLUDE_COREGRAPHICS_HELPERS 1

#include <juce_graphics/juce_graphics.h>

#if ! (JUCE_WINDOWS && JUCE_MINGW)
#error "This unit is for the MinGW build only"
#endif

// DirectWrite and Direct2D are not available with MinGW: GDI fonts and the
// software renderer, as juce_graphics.cpp decides for MinGW.
#undef JUCE_USE_DIRECTWRITE
#include <cstdio>
#include <malloc.h>

#undef SIZEOF
#define JUCE_USING_COREIMAGE_LOADER 0

// JUCE's unity units depend on this order.
// clang-format off
#include <juce_graphics/colour/juce_Colour.cpp>
#include <juce_graphics/colour/juce_ColourGradient.cpp>
#include <juce_graphics/colour/juce_Colours.cpp>
#include <juce_graphics/colour/juce_FillType.cpp>
#include <juce_graphics/geometry/juce_AffineTransform.cpp>
#include <juce_graphics/geometry/juce_EdgeTable.cpp>
#include <juce_graphics/geometry/juce_Path.cpp>
#include <juce_graphics/geometry/juce_PathIterator.cpp>
#include <juce_graphics/geometry/juce_PathStrokeType.cpp>
#include <juce_graphics/placement/juce_RectanglePlacement.cpp>
#include <juce_graphics/contexts/juce_GraphicsContext.cpp>
#include <juce_graphics/contexts/juce_LowLevelGraphicsPostScriptRenderer.cpp>
#include <juce_graphics/contexts/juce_LowLevelGraphicsSoftwareRenderer.cpp>
#include <juce_graphics/images/juce_Image.cpp>
#include <juce_graphics/images/juce_ImageCache.cpp>
#include <juce_graphics/images/juce_ImageConvolutionKernel.cpp>
#include <juce_graphics/images/juce_ImageFileFormat.cpp>
#include <juce_graphics/image_formats/juce_GIFLoader.cpp>
#include <juce_graphics/fonts/juce_AttributedString.cpp>
#include <juce_graphics/fonts/juce_Typeface.cpp>
#include <juce_graphics/fonts/juce_CustomTypeface.cpp>
#include <juce_graphics/fonts/juce_Font.cpp>
#include <juce_graphics/fonts/juce_GlyphArrangement.cpp>
#include <juce_graphics/fonts/juce_TextLayout.cpp>
#include <juce_graphics/effects/juce_DropShadowEffect.cpp>
#include <juce_graphics/effects/juce_GlowEffect.cpp>

#include <juce_graphics/native/juce_win32_DirectWriteTypeface.cpp>
#include <juce_graphics/native/juce_win32_DirectWriteTypeLayout.cpp>
#include <juce_graphics/native/juce_win32_Fonts.cpp>
#include <juce_graphics/native/juce_win32_IconHelpers.cpp>
// clang-format on

namespace juce
{
PNGImageFormat::PNGImageFormat() = default;
PNGImageFormat::~PNGImageFormat() = default;
String PNGImageFormat::getFormatName() { return "PNG"; }
bool PNGImageFormat::usesFileExtension (const File& f) { return f.hasFileExtension ("png"); }
bool PNGImageFormat::canUnderstand (InputStream&) { return false; }
Image PNGImageFormat::decodeImage (InputStream&) { return {}; }
bool PNGImageFormat::writeImageToStream (const Image&, OutputStream&) { return false; }

JPEGImageFormat::JPEGImageFormat()
    : quality (-1.0f)
{
}
JPEGImageFormat::~JPEGImageFormat() = default;
void JPEGImageFormat::setQuality (const float newQuality) { quality = newQuality; }
String JPEGImageFormat::getFormatName() { return "JPEG"; }
bool JPEGImageFormat::usesFileExtension (const File& f) { return f.hasFileExtension ("jpeg;jpg"); }
bool JPEGImageFormat::canUnderstand (InputStream&) { return false; }
Image JPEGImageFormat::decodeImage (InputStream&) { return {}; }
bool JPEGImageFormat::writeImageToStream (const Image&, OutputStream&) { return false; }
} // namespace juce

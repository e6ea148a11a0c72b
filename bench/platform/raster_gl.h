// Mesa's llvmpipe for the benchmarks that compare our rasterizer with it: an OpenGL 3.3
// core context on the surfaceless EGL platform, drawing in the calling thread
// (LP_NUM_THREADS=0) or with the threads asked, the GL
// functions the benchmarks call, loaded through eglGetProcAddress, and the one translation
// of a draw to GL that both comparisons use (the vertex form, the viewport and projection,
// and shaders with the draw's state compiled in, as a port of the program to GL would have
// them). Built only where the EGL and GL headers are (KORVEL_HAVE_EGL).
//
//   Gl gl;  std::string why;
//   if (StartGl(&gl, &why)) { ... gl.glClear(...); ...  StopGl(&gl); }
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include "platform/raster/raster_setup.h"

#define KORVEL_GL_FUNCTIONS(X)                                     \
    X(PFNGLGETSTRINGPROC, glGetString)                             \
    X(PFNGLGETERRORPROC, glGetError)                               \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                 \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                 \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)               \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)               \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)         \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer) \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)   \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)           \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)         \
    X(PFNGLVIEWPORTPROC, glViewport)                               \
    X(PFNGLCLEARCOLORPROC, glClearColor)                           \
    X(PFNGLCLEARDEPTHPROC, glClearDepth)                           \
    X(PFNGLCLEARPROC, glClear)                                     \
    X(PFNGLENABLEPROC, glEnable)                                   \
    X(PFNGLDISABLEPROC, glDisable)                                 \
    X(PFNGLDEPTHFUNCPROC, glDepthFunc)                             \
    X(PFNGLDEPTHMASKPROC, glDepthMask)                             \
    X(PFNGLBLENDFUNCPROC, glBlendFunc)                             \
    X(PFNGLFINISHPROC, glFinish)                                   \
    X(PFNGLCREATESHADERPROC, glCreateShader)                       \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                       \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                     \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                         \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)               \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                     \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                       \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                         \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                       \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)             \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                           \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                       \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                     \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)           \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                             \
    X(PFNGLUNIFORM3FPROC, glUniform3f)                             \
    X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv)               \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                 \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                 \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)           \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                           \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                           \
    X(PFNGLBUFFERDATAPROC, glBufferData)                           \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                     \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)         \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray) \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)                           \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                         \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                         \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                   \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                           \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                     \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                     \
    X(PFNGLGENSAMPLERSPROC, glGenSamplers)                         \
    X(PFNGLBINDSAMPLERPROC, glBindSampler)                         \
    X(PFNGLSAMPLERPARAMETERIPROC, glSamplerParameteri)             \
    X(PFNGLDELETESAMPLERSPROC, glDeleteSamplers)                   \
    X(PFNGLGENQUERIESPROC, glGenQueries)                           \
    X(PFNGLBEGINQUERYPROC, glBeginQuery)                           \
    X(PFNGLENDQUERYPROC, glEndQuery)                               \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)         \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                     \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                             \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                             \
    X(PFNGLSCISSORPROC, glScissor)                                 \
    X(PFNGLREADPIXELSPROC, glReadPixels)                           \
    X(PFNGLDRAWELEMENTSBASEVERTEXPROC, glDrawElementsBaseVertex)   \
    X(PFNGLPROVOKINGVERTEXPROC, glProvokingVertex)                 \
    X(PFNGLSAMPLERPARAMETERFVPROC, glSamplerParameterfv)           \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)

struct Gl {
#define KORVEL_GL_MEMBER(type, name) type name = nullptr;
    KORVEL_GL_FUNCTIONS(KORVEL_GL_MEMBER)
#undef KORVEL_GL_MEMBER
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    std::string renderer;
};

// Starts EGL without a surface on llvmpipe, with `threads` drawing threads (LP_NUM_THREADS:
// 0 draws in the calling thread); false (with the reason) when it does not. llvmpipe reads
// the variable when its display starts: the first start in a process sets the count.
bool StartGl(Gl* gl, std::string* why, int threads = 0);
void StopGl(Gl* gl);
// A compiled shader; a compile error goes to stderr.
GLuint CompileShader(Gl& gl, GLenum kind, const char* source);

// One vertex as the comparison shaders take it: position (x + 0.5, y + 0.5, z, w), colour
// (RGBA bytes), fog, u, v.
struct GlVertex {
    float position[4];
    uint8_t colour[4];
    float fog;
    float uv[2];
};
// Our vertex in that form, with the w given (1 for an affine draw).
GlVertex GlVertexFrom(const platform::RasterVertex& v, float w);
// Attributes 0-3 of the bound vertex array read GlVertex records from the bound buffer.
void SetGlVertexLayout(Gl& gl);

// The viewport for a target of width x height pixels (our pixel centres on GL's) and the
// projection (uniform "ortho" of GlProgramFor's programs) that goes with it. The viewport
// reaches kGlViewportMargin pixels past the target on every side, so that vertices on the
// target's right and bottom edges (which our front end gives, its clip rectangle being the
// target; GL puts them half a pixel further) are inside GL's clip volume: GL then never
// clips a triangle in x or y, and draws the pixels ours draws (llvmpipe loses whole
// perspective triangles that it clips there). Pixels outside the target are not stored.
constexpr int kGlViewportMargin = 8;
void SetGlViewport(Gl& gl, int width, int height);
void GlProjection(int width, int height, float ortho[16]);

// What a draw's shaders have compiled in: the state as a port of the program to GL would
// specialise its shaders. The colour key is tested (a nearest sample of an R8 key map on
// texture unit 1, 1 where keyed) only where the draw's texture has a keyed texel; the
// colour map is on unit 0.
struct GlShaderKey {
    bool gouraud = true;      // colour interpolated (noperspective), else flat (first vertex)
    bool perspective = true;  // u and v perspective-correct, else noperspective
    bool textured = false;    // the texture is sampled (bound and read by an operation)
    bool key = false;         // with a texture that has keyed texels
    platform::RasterTexOp colourOp = platform::RasterTexOp::Modulate;
    platform::RasterTexOp alphaOp = platform::RasterTexOp::Modulate;
    bool fog = false;
    uint32_t fogColour = 0;  // ARGB
    platform::RasterAlphaFunc alphaFunc = platform::RasterAlphaFunc::Always;
    uint8_t alphaRef = 0;
    bool operator<(const GlShaderKey& o) const;
};
// The key of a recorded draw: `keyedTexels`: whether its texture has a keyed texel.
GlShaderKey GlShaderKeyFor(const platform::RasterState& state, bool textured, bool keyedTexels);
// The GLSL of the vertex and fragment shaders (for a look at what runs).
std::string GlVertexShaderSource(const GlShaderKey& key);
std::string GlFragmentShaderSource(const GlShaderKey& key);

// Programs by key, linked on first use with the projection of a width x height target set.
class GlPrograms {
  public:
    GlPrograms(Gl& gl, int width, int height) : gl_(gl), width_(width), height_(height) {}
    ~GlPrograms();
    // 0 (and a message on stderr) when it does not link.
    GLuint For(const GlShaderKey& key);
    size_t Count() const { return programs_.size(); }

  private:
    Gl& gl_;
    int width_, height_;
    std::map<GlShaderKey, GLuint> programs_;
};

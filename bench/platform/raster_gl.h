// Mesa's llvmpipe for the benchmarks that compare our rasterizer with it: an OpenGL 3.3
// core context on the surfaceless EGL platform, single-threaded (LP_NUM_THREADS=0), and the
// GL functions the benchmarks call, loaded through eglGetProcAddress. Built only where the
// EGL and GL headers are (KORVEL_HAVE_EGL).
//
//   Gl gl;  std::string why;
//   if (StartGl(&gl, &why)) { ... gl.glClear(...); ...  StopGl(&gl); }
#pragma once

#include <cstdint>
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

// Starts EGL without a surface on llvmpipe; false (with the reason) when it does not.
bool StartGl(Gl* gl, std::string* why);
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

// See raster_gl.h.
#include "bench/platform/raster_gl.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

// Starts EGL without a surface on llvmpipe; false (with the reason) when it does not.
bool StartGl(Gl* gl, std::string* why) {
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("LP_NUM_THREADS", "0", 1);  // rasterize in the calling thread
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        *why = "no eglGetPlatformDisplayEXT";
        return false;
    }
    gl->display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (gl->display == EGL_NO_DISPLAY || !eglInitialize(gl->display, &major, &minor)) {
        *why = "the surfaceless EGL display does not start";
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        *why = "EGL has no desktop OpenGL";
        return false;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 3,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    gl->context = eglCreateContext(gl->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (gl->context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(gl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl->context)) {
        *why = "no OpenGL 3.3 core context without a surface";
        return false;
    }
#define KORVEL_GL_LOAD(type, name)                               \
    gl->name = reinterpret_cast<type>(eglGetProcAddress(#name)); \
    if (gl->name == nullptr) {                                   \
        *why = "missing " #name;                                 \
        return false;                                            \
    }
    KORVEL_GL_FUNCTIONS(KORVEL_GL_LOAD)
#undef KORVEL_GL_LOAD
    const GLubyte* renderer = gl->glGetString(GL_RENDERER);
    gl->renderer = renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "?";
    if (gl->renderer.find("llvmpipe") == std::string::npos) {
        *why = "the renderer is not llvmpipe: " + gl->renderer;
        return false;
    }
    return true;
}

void StopGl(Gl* gl) {
    if (gl->display != EGL_NO_DISPLAY) {
        eglMakeCurrent(gl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (gl->context != EGL_NO_CONTEXT) {
            eglDestroyContext(gl->display, gl->context);
        }
        eglTerminate(gl->display);
    }
}

GLuint CompileShader(Gl& gl, GLenum kind, const char* source) {
    GLuint shader = gl.glCreateShader(kind);
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    GLint ok = 0;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        gl.glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        std::fprintf(stderr, "shader: %s\n", log);
    }
    return shader;
}

GlVertex GlVertexFrom(const platform::RasterVertex& v, float w) {
    GlVertex g{};
    g.position[0] = v.x + 0.5f;
    g.position[1] = v.y + 0.5f;
    g.position[2] = v.z;
    g.position[3] = w;
    g.colour[0] = static_cast<uint8_t>(v.diffuse >> 16);
    g.colour[1] = static_cast<uint8_t>(v.diffuse >> 8);
    g.colour[2] = static_cast<uint8_t>(v.diffuse);
    g.colour[3] = static_cast<uint8_t>(v.diffuse >> 24);
    g.fog = static_cast<float>(v.specular >> 24) / 255.0f;
    g.uv[0] = v.u;
    g.uv[1] = v.v;
    return g;
}

void SetGlVertexLayout(Gl& gl) {
    auto offset = [](size_t bytes) { return reinterpret_cast<const void*>(bytes); };
    gl.glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(GlVertex),
                             offset(offsetof(GlVertex, position)));
    gl.glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(GlVertex),
                             offset(offsetof(GlVertex, colour)));
    gl.glVertexAttribPointer(2, 1, GL_FLOAT, GL_FALSE, sizeof(GlVertex),
                             offset(offsetof(GlVertex, fog)));
    gl.glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, sizeof(GlVertex),
                             offset(offsetof(GlVertex, uv)));
    for (GLuint i = 0; i < 4; ++i) {
        gl.glEnableVertexAttribArray(i);
    }
}

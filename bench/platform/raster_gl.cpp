// See raster_gl.h.
#include "bench/platform/raster_gl.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

using platform::RasterAlphaFunc;
using platform::RasterTexOp;

// Starts EGL without a surface on llvmpipe; false (with the reason) when it does not.
bool StartGl(Gl* gl, std::string* why, int threads) {
    // These go in before eglInitialize because Mesa chooses its driver while the display starts.
    // The last argument 1 overwrites a value already in the environment, and the setting stays for
    // the rest of the process.
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);  // 0: the calling thread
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
    // EGL's default client API is OpenGL ES, so without this call eglCreateContext would not make
    // a desktop context.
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
    // No config is named because there is no surface to match; drawing goes to framebuffer
    // objects.
    gl->context = eglCreateContext(gl->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (gl->context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(gl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl->context)) {
        *why = "no OpenGL 3.3 core context without a surface";
        return false;
    }
// The member, the type and the looked-up string come from one list entry, so they cannot drift
// apart. The return inside the macro leaves StartGl at the first function that is missing.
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
    // The variables set above are a request. The renderer string tells which driver answered, and
    // a different one fails the start instead of being timed as llvmpipe.
    if (gl->renderer.find("llvmpipe") == std::string::npos) {
        *why = "the renderer is not llvmpipe: " + gl->renderer;
        return false;
    }
    return true;
}

// GL objects must be deleted before this: GlPrograms' destructor, for one, calls GL and needs the
// context current. The null-handle checks let it run after a start that stopped partway.
void StopGl(Gl* gl) {
    if (gl->display != EGL_NO_DISPLAY) {
        // EGL puts off destroying a context while it is current, so it is released first.
        eglMakeCurrent(gl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (gl->context != EGL_NO_CONTEXT) {
            eglDestroyContext(gl->display, gl->context);
        }
        eglTerminate(gl->display);
    }
}

// The shader's name is returned even when compiling failed; GlPrograms::For then notices through
// the link status, so a caller that does not link must check for itself.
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

// Our pixel centres lie on whole numbers and GL's on halves, so x = 10 becomes 10.5. The packed
// ARGB diffuse is spread into RGBA bytes: 0x80FF4020 gives 255, 64, 32, 128. Fog is the top byte
// of specular, 255 becoming 1.0.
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
    // With a buffer bound, GL reads the pointer argument as a byte offset into it.
    auto offset = [](size_t bytes) { return reinterpret_cast<const void*>(bytes); };
    gl.glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(GlVertex),
                             offset(offsetof(GlVertex, position)));
    // GL_TRUE scales the bytes to 0..1, so 255 reaches the shader as 1.0.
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

void GlProjection(int width, int height, float ortho[16]) {
    // Window x = x' + m and y = height - y' + m in a viewport of (width + 2m) x (height + 2m)
    // from (-m, -m), for x' = x + 0.5 and y' = y + 0.5 (GlVertexFrom); depth = z.
    const float m = static_cast<float>(kGlViewportMargin);
    const float w = static_cast<float>(width) + 2.0f * m;
    const float h = static_cast<float>(height) + 2.0f * m;
    // The order is column-major, as glUniformMatrix4fv takes it untransposed: elements 12 to 15
    // are the translation. For width 640, w is 656 and x' = 0.5 gives 17/656 - 1, which the
    // viewport maps to 8.5 - 8 = 0.5. The negative y scale turns our top row into GL's highest
    // one.
    const float values[16] = {2.0f / w, 0, 0, 0, 0, -2.0f / h,           0,
                              0,        0, 0, 2, 0, 2.0f * m / w - 1.0f, 1.0f - 2.0f * m / h,
                              -1,       1};
    for (int i = 0; i < 16; ++i) {
        ortho[i] = values[i];
    }
}

void SetGlViewport(Gl& gl, int width, int height) {
    // The margin must be the one GlProjection uses: the two cancel out, and changing one alone
    // would shift and scale the picture.
    gl.glViewport(-kGlViewportMargin, -kGlViewportMargin, width + 2 * kGlViewportMargin,
                  height + 2 * kGlViewportMargin);
}

// Orders by each field in turn. A new field must be added here too, or keys that differ in it
// alone would share one program in GlPrograms.
bool GlShaderKey::operator<(const GlShaderKey& o) const {
    auto tie = [](const GlShaderKey& k) {
        return std::tie(k.gouraud, k.perspective, k.textured, k.key, k.colourOp, k.alphaOp, k.fog,
                        k.fogColour, k.alphaFunc, k.alphaRef);
    };
    return tie(*this) < tie(o);
}

GlShaderKey GlShaderKeyFor(const platform::RasterState& state, bool textured, bool keyedTexels) {
    GlShaderKey k;
    k.gouraud = state.gouraud;
    k.perspective = state.perspective;
    k.textured = textured;
    k.key = textured && state.colourKey && keyedTexels;
    k.colourOp = state.colourOp;
    k.alphaOp = state.alphaOp;
    k.fog = state.fog;
    // Settings that have no effect are reduced to one value, so that draws differing in them share
    // a program: with fog off, every fog colour becomes 0. The alpha byte is masked off because
    // the shader reads just red, green and blue.
    k.fogColour = state.fog ? state.fogColour & 0x00FFFFFFu : 0;
    k.alphaFunc = state.alphaTest ? state.alphaFunc : RasterAlphaFunc::Always;
    // Tests the function just stored, so a disabled alpha test and an Always function both drop
    // the reference value.
    k.alphaRef = k.alphaFunc != RasterAlphaFunc::Always ? state.alphaRef : 0;
    return k;
}

namespace {

std::string Qualifiers(const GlShaderKey& key) {
    // GLSL wants #version ahead of everything else. Both shaders start with this same text, so
    // their interpolation qualifiers agree, as linking requires.
    return std::string("#version 330 core\n#define COLOUR ") +
           (key.gouraud ? "noperspective" : "flat") + "\n#define UV " +
           (key.perspective ? "smooth" : "noperspective") + "\n";
}

std::string Float(float v) {
    char text[32];
    // Nine significant digits bring a float back exactly. A whole number prints without a point,
    // so "1" becomes "1.0" below to stay a float literal.
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(v));
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos) {
        s += ".0";
    }
    return s;
}

// One channel's stage 0 operation in GLSL, from the texture value t and the diffuse value d.
std::string Operation(RasterTexOp op, const std::string& t, const std::string& d) {
    switch (op) {
        case RasterTexOp::SelectTexture:
            return t;
        case RasterTexOp::SelectDiffuse:
            return d;
        case RasterTexOp::Modulate:
        default:
            return t + " * " + d;
    }
}

}  // namespace

std::string GlVertexShaderSource(const GlShaderKey& key) {
    // Multiplying by w here is undone by GL's divide: x = 100.5 with w = 4 is sent as 402 and
    // lands on 100.5 again. The position is unchanged, while w still drives the perspective
    // correction of "smooth" coordinates.
    return Qualifiers(key) + R"(
uniform mat4 ortho;
layout(location = 0) in vec4 position;  // x + 0.5, y + 0.5, z, 1 / rhw
layout(location = 1) in vec4 colour;
layout(location = 2) in float fog;
layout(location = 3) in vec2 uv;
COLOUR out vec4 vColour;
noperspective out float vFog;
UV out vec2 vUv;
void main() {
    float w = position.w;
    gl_Position = ortho * vec4(position.xyz * w, w);
    vColour = colour;
    vFog = fog;
    vUv = uv;
}
)";
}

std::string GlFragmentShaderSource(const GlShaderKey& key) {
    std::string s = Qualifiers(key) + R"(
uniform sampler2D colourMap;
uniform sampler2D keyMap;  // 1 where the nearest texel is keyed
COLOUR in vec4 vColour;
noperspective in float vFog;
UV in vec2 vUv;
out vec4 result;
void main() {
)";
    const bool texture = key.textured && (key.colourOp != RasterTexOp::SelectDiffuse ||
                                          key.alphaOp != RasterTexOp::SelectDiffuse);
    if (key.key) {
        s += "    if (texture(keyMap, vUv).r > 0.5) discard;\n";
    }
    // Without a texture t is white, so Modulate yields the plain diffuse value.
    s += texture ? "    vec4 t = texture(colourMap, vUv);\n" : "    vec4 t = vec4(1.0);\n";
    s += "    vec3 rgb = " + Operation(key.colourOp, "t.rgb", "vColour.rgb") + ";\n";
    s += "    float a = " + Operation(key.alphaOp, "t.a", "vColour.a") + ";\n";
    if (key.fog) {
        const uint32_t c = key.fogColour;
        // The fog factor weighs the draw's own colour: 1 leaves it untouched, 0 gives pure fog
        // colour. Alpha is not fogged.
        s += "    rgb = mix(vec3(" + Float(((c >> 16) & 0xFF) / 255.0f) + ", " +
             Float(((c >> 8) & 0xFF) / 255.0f) + ", " + Float((c & 0xFF) / 255.0f) +
             "), rgb, clamp(vFog, 0.0, 1.0));\n";
    }
    if (key.alphaFunc != RasterAlphaFunc::Always) {
        // On the truncated 8-bit alpha, as ours tests it.
        s += "    float a8 = floor(clamp(a, 0.0, 1.0) * 255.0 + 0.001);\n";
        // The condition is the test's opposite, since it discards: Greater drops a8 <= reference,
        // and the other function drops equality. With reference 8, an alpha of 8/255 is dropped
        // under Greater. The 0.001 above keeps rounding from turning such an 8 into 7.
        s += std::string("    if (a8 ") +
             (key.alphaFunc == RasterAlphaFunc::Greater ? "<=" : "==") + " " + Float(key.alphaRef) +
             ") discard;\n";
    }
    s += "    result = vec4(rgb, a);\n}\n";
    return s;
}

GlPrograms::~GlPrograms() {
    for (auto& [key, program] : programs_) {
        gl_.glDeleteProgram(program);
    }
}

// A newly built program is left current, but a cached one is not bound, so callers must call
// glUseProgram themselves.
GLuint GlPrograms::For(const GlShaderKey& key) {
    auto found = programs_.find(key);
    if (found != programs_.end()) {
        return found->second;
    }
    const std::string vs = GlVertexShaderSource(key), fs = GlFragmentShaderSource(key);
    GLuint program = gl_.glCreateProgram();
    GLuint v = CompileShader(gl_, GL_VERTEX_SHADER, vs.c_str());
    GLuint f = CompileShader(gl_, GL_FRAGMENT_SHADER, fs.c_str());
    gl_.glAttachShader(program, v);
    gl_.glAttachShader(program, f);
    gl_.glLinkProgram(program);
    // An attached shader is merely marked here; GL frees it together with the program.
    gl_.glDeleteShader(v);
    gl_.glDeleteShader(f);
    GLint linked = 0;
    gl_.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // A failure is not stored, so asking for the same key again compiles and reports again.
    if (!linked) {
        char log[2048] = {};
        gl_.glGetProgramInfoLog(program, sizeof(log), nullptr, log);
        std::fprintf(stderr, "program: %s\n", log);
        gl_.glDeleteProgram(program);
        return 0;
    }
    // glUniform calls write to the current program. The values stay with it, so they are set once,
    // here.
    gl_.glUseProgram(program);
    float ortho[16];
    GlProjection(width_, height_, ortho);
    gl_.glUniformMatrix4fv(gl_.glGetUniformLocation(program, "ortho"), 1, GL_FALSE, ortho);
    // A sampler the shader does not use has location -1, which glUniform1i ignores, so no check of
    // the key is needed.
    gl_.glUniform1i(gl_.glGetUniformLocation(program, "colourMap"), 0);
    gl_.glUniform1i(gl_.glGetUniformLocation(program, "keyMap"), 1);
    programs_[key] = program;
    return program;
}

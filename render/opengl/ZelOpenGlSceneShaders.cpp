/*
 * Supplies the GLSL text for flat colour, gradients and pictures. Each vertex shader picks one
 * matrix from a uniform array by index, so moving up or down the stack can be a change of one
 * integer. The picture vertex shader feeds either the YUV or the RGBA fragment shader through
 * texCoord.
 */
#include "render/opengl/ZelOpenGlSceneShaders.h"

// The 32 must match ZEL_SCENE_STACK_DEPTH. Adjacent string literals join, so this text becomes the
// start of each vertex shader.
#define ZEL_SCENE_VERTEX_HEAD_ \
    "attribute vec4 myVertex;\n" \
    "uniform mat4 matrixStack[32];\n" \
    "uniform int stackIndex;\n"
// OpenGL ES gives fragment shader floats no default precision, so without this the shaders would
// not compile there.
#define ZEL_SCENE_FRAGMENT_HEAD_ \
    "#ifdef GL_ES\n" \
    "precision mediump float;\n" \
    "#endif\n"

// Scaling the jitter by w cancels the later perspective division, so the shift is equal at every
// depth: with w = 4 a jitter of 0.01 adds 0.04, which divides back to 0.01.
const char* const gZelSceneColorVertexShader = ZEL_SCENE_VERTEX_HEAD_
    "uniform vec2 jitter;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = matrixStack[stackIndex] * myVertex;\n"
    "    gl_Position.xy += gl_Position.w * jitter;\n"
    "}\n";

const char* const gZelSceneColorFragmentShader = ZEL_SCENE_FRAGMENT_HEAD_
    "uniform vec4 color;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = color;\n"
    "}\n";

// Colours are set per vertex and interpolated across each triangle through yourColor.
const char* const gZelSceneGradientVertexShader = ZEL_SCENE_VERTEX_HEAD_
    "attribute vec4 myColor;\n"
    "varying vec4 yourColor;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = matrixStack[stackIndex] * myVertex;\n"
    "    yourColor = myColor;\n"
    "}\n";

const char* const gZelSceneGradientFragmentShader = ZEL_SCENE_FRAGMENT_HEAD_
    "varying vec4 yourColor;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = yourColor;\n"
    "}\n";

/* Only the scale and translation of the texture matrix take part: nodes never rotate a picture. */
const char* const gZelSceneTextureVertexShader = ZEL_SCENE_VERTEX_HEAD_
    "attribute vec2 myTexCoord;\n"
    "uniform mat4 texMatrix;\n"
    "varying vec2 texCoord;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = matrixStack[stackIndex] * myVertex;\n"
    "    texCoord.s = texMatrix[0][0] * myTexCoord.s + texMatrix[3][0];\n"
    "    texCoord.t = texMatrix[1][1] * myTexCoord.t + texMatrix[3][1];\n"
    "}\n";

/* Studio-range BT.601 with the offsets folded into the constant terms. */
const char* const gZelSceneYuvFragmentShader = ZEL_SCENE_FRAGMENT_HEAD_
    "uniform sampler2D textureY, textureU, textureV;\n"
    "varying vec2 texCoord;\n"
    "void main()\n"
    "{\n"
    "    float y = texture2D(textureY, texCoord).r;\n"
    "    float u = texture2D(textureU, texCoord).r;\n"
    "    float v = texture2D(textureV, texCoord).r;\n"
    "    float yy = 1.164 * y;\n"
    "    gl_FragColor = vec4(yy + 1.59375 * v - 0.8672,\n"
    "                        yy - 0.390625 * u - 0.8125 * v + 0.53125,\n"
    "                        yy + 2.015625 * u - 1.078125, 1.0);\n"
    "}\n";

// Alpha comes from the picture here, whereas the YUV shader writes 1.0.
const char* const gZelSceneRgbaFragmentShader = ZEL_SCENE_FRAGMENT_HEAD_
    "uniform sampler2D texture;\n"
    "varying vec2 texCoord;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(texture, texCoord);\n"
    "}\n";

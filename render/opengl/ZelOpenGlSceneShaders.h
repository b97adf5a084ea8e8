/*
 * Exposes the shader strings to the code that builds the programs; the texture vertex shader pairs
 * with both the YUV and the RGBA fragment shader.
 */
#ifndef RENDER_OPENGL_ZELOPENGLSCENESHADERS_H
#define RENDER_OPENGL_ZELOPENGLSCENESHADERS_H

/* GLSL sources of the OpenGL 2.0 scene programs. */
extern const char* const gZelSceneColorVertexShader;
extern const char* const gZelSceneColorFragmentShader;
extern const char* const gZelSceneGradientVertexShader;
extern const char* const gZelSceneGradientFragmentShader;
extern const char* const gZelSceneTextureVertexShader;
extern const char* const gZelSceneYuvFragmentShader;
extern const char* const gZelSceneRgbaFragmentShader;

#endif

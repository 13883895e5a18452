#version 420
// placeholder: not written yet

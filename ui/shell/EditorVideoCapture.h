#pragma once

class KestrimonEditor;

/** The video recorder's side of the editor's OpenGL renderer: before the components paint,
    ready read-backs go to the recorder and a granted frame is rendered; when the context closes
    the read-backs in flight are finished and every buffer is released. With none installed no
    frame is ever granted. OpenGL thread; neither call may block on the message thread. */
class EditorVideoCapture
{
public:
    virtual ~EditorVideoCapture() = default;
    virtual void renderFrames (KestrimonEditor&) = 0;
    virtual void contextClosing() = 0;
};

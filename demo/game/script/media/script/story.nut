// The story window: a text typed out page by page, with ruby over the hard
// words and a soft drop shadow. A finished page stays two seconds, then the
// next one starts; Space shows the rest of a page at once. A vertical title
// stands at the right edge and an English line under the story.

::Story <- {
    pages = [
        "#{よる}夜#の#{みなと}港#に、#{ふる}古#い#{とうだい}灯台#がひとつ#{た}立#っていた。",
        "#{ひかり}光#は#{なみ}波#を#{わた}渡#り、#{とお}遠#くの#{ふね}船#に#{みち}道#を#{おし}教#える。",
        "#{きょう}今日#もまた、#{だれ}誰#かが#{かえ}帰#ってくる。"
    ],
    page = 0,
    shownFor = 0,
    text = null,
    title = null,
    caption = null,

    function start(app) {
        app.loadSystemFont({name = "story", system_font_name = "VL Gothic", size = 36, charset = 128})
        app.loadSystemFont({name = "story-ruby", system_font_name = "VL Gothic", size = 16, charset = 128})
        text = SQText("story")
        text.initialize(0)
        text.setFont("story")
        text.setRubyFont("story-ruby")
        text.setField(1000, 200, 0)
        text.setRowSpace(12)
        text.setShadow(10, 3, 0.8, 1.0)
        text.setShadowColor(-1, 0.2, 0.3, 0.9, 0, 0)
        text.move(140.0, 460.0, 0, 0)
        text.setPriority(30)
        text.create(pages[0])

        title = SQText("title")
        title.initialize(2)
        title.setFont("story")
        title.setRubyFont("story-ruby")
        title.setField(1200, 400, 0)
        title.setPriority(30)
        title.move(0.0, 60.0, 0, 0)
        title.create("#{とうだい}灯台#の#{よる}夜#")

        caption = SQText("caption")
        caption.initialize(1)
        caption.setFont("story-ruby")
        caption.setRubyFont("story-ruby")
        caption.setField(1000, 60, 0)
        caption.setPriority(30)
        caption.move(140.0, 600.0, 0, 0)
        caption.create("A lighthouse keeps its light on the water, night after night.")
    },

    // One frame; skip shows the rest of the page.
    function step(skip) {
        if (text.isTyping()) {
            if (skip) text.pushAll()
            return
        }
        if (++shownFor < 120) return
        shownFor = 0
        page = (page + 1) % pages.len()
        text.create(pages[page])
    }
}

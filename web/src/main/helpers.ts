// The chapter helpers the shell uses, in one place so the shell does not depend on
// where they live.
export {
  UNSUPPORTED_CHAPTER as NOT_A_CHAPTER,
  checkChapterRecord,
  countWords,
  nextChapterTitle,
  titleChangeSentence,
} from "../chapterHelpers";

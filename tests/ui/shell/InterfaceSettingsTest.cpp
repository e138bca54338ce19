/*
 * Tests the interface settings file: where it lives, what a missing file or missing key reads as,
 * how stored eco text maps to a mode, the integer text used for dark mode, and when an eco write
 * touches the disk. The fixture deletes the file before each test. Afterwards it puts back the
 * earlier text and the pinned eco choice, so every test starts clean and leaves the shared eco
 * state as it found it.
 */
#include "ui/shell/InterfaceSettings.h"

#include <gtest/gtest.h>

namespace interface_settings_test
{

// Each test starts from a missing settings file and puts back what the test main wrote.
class InterfaceSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = file.loadFileAsString();
        file.deleteFile();
    }
    void TearDown() override
    {
        file.replaceWithText (saved);
        // Restoring the text alone is not enough, because the eco write test changes the
        // remembered choice that ecoModeSetting returns; writing ecoOn puts that back too.
        writeEcoModeSetting (ecoOn);
    }

    void writeRaw (const juce::String& key, const juce::String& value)
    {
        juce::PropertiesFile settings (file, interfaceSettingsOptions());
        settings.setValue (key, value);
        // Asserting the save stops the test on a failed write, instead of letting the read
        // silently check a missing file.
        ASSERT_TRUE (settings.save());
    }

    const juce::File file = interfaceSettingsFile();
    juce::String saved;
};

TEST_F (InterfaceSettingsTest, LivesInTheConfigFolderUnderTheSettingsName)
{
    const auto config = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
    EXPECT_EQ (file, config.getChildFile ("Kestrimon Tarnwell/Kestrimon Tarnwell.interface.settings"));
}

TEST_F (InterfaceSettingsTest, MissingFileGivesLightThemeAndAutomaticEco)
{
    EXPECT_FALSE (design::readDarkModeSetting());
    EXPECT_EQ (readEcoModeSetting(), ecoAuto);
    EXPECT_FALSE (file.exists()); // reading never creates it
}

struct EcoCase
{
    const char* stored;
    int expected;
};

class EcoParsing : public InterfaceSettingsTest, public ::testing::WithParamInterface<EcoCase> {};

TEST_P (EcoParsing, StoredTextMapsToMode)
{
    writeRaw ("bandlightEcoMode", GetParam().stored);
    EXPECT_EQ (readEcoModeSetting(), GetParam().expected) << GetParam().stored;
}

// Only the exact lowercase words are recognised, so "Auto", "ON", empty and numeric text all fall
// back to automatic. Each name gets the case index appended, and empty text is named "empty"
// because it would otherwise give a blank name.
INSTANTIATE_TEST_SUITE_P (Texts, EcoParsing,
                          ::testing::Values (EcoCase { "on", ecoOn }, EcoCase { "off", ecoOff }, EcoCase { "auto", ecoAuto },
                                             EcoCase { "Auto", ecoAuto }, EcoCase { "ON", ecoAuto }, EcoCase { "", ecoAuto },
                                             EcoCase { "1", ecoAuto }),
                          [] (const auto& caseInfo)
                          {
                              const juce::String text (caseInfo.param.stored);
                              return (text.isEmpty() ? juce::String ("empty") : text).toStdString() + "_" + std::to_string (caseInfo.index);
                          });

TEST_F (InterfaceSettingsTest, MissingEcoKeyIsAutomatic)
{
    writeRaw ("darkMode", "1");
    EXPECT_EQ (readEcoModeSetting(), ecoAuto);
    EXPECT_TRUE (design::readDarkModeSetting());
}

TEST_F (InterfaceSettingsTest, DarkModeIsStoredAsIntegerText)
{
    writeDarkModeSetting (true);
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    const auto* entry = xml->getChildByAttribute ("name", "darkMode");
    ASSERT_NE (entry, nullptr);
    // Dark mode is kept as the text "1" in the val attribute of the entry named darkMode, not as a
    // word such as "true".
    EXPECT_EQ (entry->getStringAttribute ("val"), "1");
    EXPECT_TRUE (design::readDarkModeSetting());
    writeDarkModeSetting (false);
    EXPECT_FALSE (design::readDarkModeSetting());
}

TEST_F (InterfaceSettingsTest, EcoChoiceIsWrittenOnceAndTheSameValueWritesNothing)
{
    ASSERT_EQ (ecoModeSetting(), ecoOn); // pinned by the test main
    EXPECT_TRUE (writeEcoModeSetting (ecoOff));
    EXPECT_EQ (ecoModeSetting(), ecoOff);
    EXPECT_EQ (readEcoModeSetting(), ecoOff);

    ASSERT_TRUE (file.deleteFile());
    // The write compares against the remembered choice rather than the file. With the file
    // deleted, writing the unchanged ecoOff returns false and creates nothing.
    EXPECT_FALSE (writeEcoModeSetting (ecoOff));
    EXPECT_FALSE (file.exists());

    EXPECT_TRUE (writeEcoModeSetting (ecoAuto));
    juce::PropertiesFile settings (file, interfaceSettingsOptions());
    // Automatic is stored as the word "auto", the same text the parser accepts.
    EXPECT_EQ (settings.getValue ("bandlightEcoMode"), "auto");
}

} // namespace interface_settings_test
